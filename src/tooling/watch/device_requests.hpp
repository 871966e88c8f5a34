// Where note_device_request() (device_watch.hpp) is heard: the eventfds of
// the device watches that live now, written from whichever thread the
// device endpoints run on.
#pragma once

namespace quorbel {

// `eventfd` (non-blocking) gets a 1 added at each note_device_request()
// from now on, until it is removed again (before it is closed).
void add_request_listener(int eventfd);
void remove_request_listener(int eventfd);

}  // namespace quorbel
