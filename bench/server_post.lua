-- wrk script: challenge-and-post pairs, the way the game makes them (but on
-- HTTP/1.1, kept alive unless CONNECTION_CLOSE=1). Each challenge answered leads to one
-- post of its solution; done() prints the stored posts per second.
local multiplier = tonumber(os.getenv("SOLUTION_MULTIPLIER") or "214013")
local addend = tonumber(os.getenv("SOLUTION_ADDEND") or "2531011")
local threads = {}

function setup(thread)
  thread:set("id", #threads + 1)
  table.insert(threads, thread)
end

function init(args)
  solved = {}     -- bodies ready to post, from challenges answered
  stored = 0      -- posts answered "0"
  refused = 0     -- posts answered anything else
  serial = 0
end

-- CONNECTION_CLOSE=1: a new connection per request, as the game makes them.
local closing = os.getenv("CONNECTION_CLOSE") == "1"

function request()
  local body = table.remove(solved)
  if body then
    local headers = {["Content-Type"] = "application/x-www-form-urlencoded"}
    if closing then headers["Connection"] = "close" end
    return wrk.format("POST", "/cylindrix/updateScores.php", headers, body)
  end
  return wrk.format("GET", "/cylindrix/challenge.php", closing and {["Connection"] = "close"} or nil)
end

-- Told apart by their bodies: answers on different connections of a thread
-- do not come back in the order the requests went out.
function response(status, headers, body)
  if status ~= 200 then
    refused = refused + 1
    return
  end
  local record, challenge = body:match("^bof\n(%x+)\n(%d+)\n")
  if record then
    -- Exact in doubles (below 2^53); sent unsigned, which the server accepts.
    local solution = (tonumber(challenge) * multiplier + addend) % 4294967296
    serial = serial + 1
    local name = string.format("B%d-%d", id, serial)
    table.insert(solved, string.format("recID=%s&solution=%.0f&name=%s&level=0&score=%d",
      record, solution, name, serial % 10000000))
  elseif body == "bof\n0\n" then
    stored = stored + 1
  else
    refused = refused + 1
  end
end

function done(summary, latency, requests)
  local total, bad = 0, 0
  for _, thread in ipairs(threads) do
    total = total + thread:get("stored")
    bad = bad + thread:get("refused")
  end
  local seconds = summary.duration / 1e6
  io.write(string.format("POSTS stored=%d refused=%d seconds=%.1f per_second=%.0f\n",
    total, bad, seconds, total / seconds))
end
