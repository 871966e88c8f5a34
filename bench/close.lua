-- wrk for bench/run's figure 11: each request asks the agent to close the
-- connection after its reply, so wrk connects again for the next one.
wrk.headers["Connection"] = "close"
dofile("bench/report.lua")
