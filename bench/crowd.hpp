// The probe's crowds of connections to the agent on 127.0.0.1:PORT, each run
// with the agent's process id PID to read its memory and descriptors.
#pragma once

#include <string>

namespace quorbel::bench {

// hold PORT PID COUNT PINGS: COUNT keep-alive connections, each after one
// /ping/, held open together; meanwhile PINGS /ping/ over a fresh connection,
// timed. Prints the agent's RSS and descriptors before, while held, and once
// they have closed, the RSS each held connection adds, and the pings' p50/p99.
int hold(unsigned short port, long pid, unsigned long count, unsigned long pings);

// slow PORT COUNT SECONDS: COUNT connections that each send one byte of a
// request's head a second for SECONDS; meanwhile /ping/ over a fresh
// connection, one after the other, timed.
int slow(unsigned short port, unsigned long count, unsigned long seconds);

// hangups PORT PID PATH COUNT WAIT_MS: COUNT connections each send a GET of
// PATH; WAIT_MS later all of them hang up at once with a reset. Prints the
// agent's RSS and descriptors before and once it runs no command and its
// descriptors are back (60 s at most).
int hangups(unsigned short port, long pid, const std::string& path, unsigned long count,
            unsigned long wait_ms);

// flood PORT PID PATH COUNT EXPECT SECONDS: COUNT connections each send a GET
// of PATH at once and wait for its reply, for SECONDS at most; a reply counts
// as answered when it is a 200 whose body holds EXPECT. Prints how many were
// answered, answered otherwise, closed without a reply and left unanswered,
// the time to the last reply, and the agent's thread count before and at its
// highest meanwhile (sampled every 2 ms or so).
int flood(unsigned short port, long pid, const std::string& path, unsigned long count,
          const std::string& expect, unsigned long seconds);

// crowded-ping PORT UID SILENT RATE SECONDS: /ping/ over one keep-alive
// connection, one after the other 1 ms apart, timed, while a child of this
// process, as the account UID (it drops to it when that is not this
// process's), holds SILENT connections that send nothing and opens RATE
// connections a second for SECONDS from AF_INET6 sockets to ::ffff:127.0.0.1,
// each sending a GET of /ping/ that asks to close and closed once the reply's
// connection ends or after 1 s. Prints the pings' p50/p99 and what became of
// the child's connections.
int crowded_ping(unsigned short port, unsigned long uid, unsigned long silent, unsigned long rate,
                 unsigned long seconds);

}  // namespace quorbel::bench
