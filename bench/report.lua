-- wrk's closing hook for bench/run: one line of figures, latencies in µs.
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "requests=%d rps=%.1f p50_us=%d p99_us=%d errors=%d\n",
    summary.requests, summary.requests / summary.duration * 1e6,
    latency:percentile(50), latency:percentile(99),
    e.connect + e.read + e.write + e.status + e.timeout))
end
