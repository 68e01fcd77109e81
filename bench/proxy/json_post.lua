-- wrk script: every request is the same OpenAI chat request of about 2 KB
-- (a JSON POST on a keep-alive connection); prints one line of figures.
local words = {}
for i = 1, 1900 do
  words[i] = (i - 1) % 7 == 0 and " " or "x"
end
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer sk-bench"
wrk.body = '{"model":"gpt-4o-mini","messages":[{"role":"system","content":"You are a benchmark."},'
  .. '{"role":"user","content":"' .. table.concat(words) .. '"}]}'

function done(summary, latency, requests)
  local e = summary.errors
  -- latency is in microseconds, duration too
  io.write(string.format(
    "requests=%d rps=%.0f median_us=%.1f p99_us=%.1f errors=%d non2xx=%d\n",
    summary.requests, summary.requests / (summary.duration / 1e6),
    latency:percentile(50), latency:percentile(99),
    e.connect + e.read + e.write + e.timeout, e.status))
end
