-- Scanning a generated log text with character classes, thru and to
local levels = {"INFO", "INFO", "INFO", "WARN", "ERROR", "DEBUG"}
local paths = {"/", "/index.html", "/api/users", "/api/orders", "/static/app.js", "/login"}
local statuses = {200, 200, 200, 304, 404, 500}
local seed = 7
local function next_rand()
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed
end
local parts = {}
for i = 1, 120000 do
  local level = levels[next_rand() % 6 + 1]
  local worker = next_rand() % 4
  local path = paths[next_rand() % 6 + 1]
  local status = statuses[next_rand() % 6 + 1]
  local ms = next_rand() % 2000
  parts[#parts + 1] = "2026-12-13 " .. (10 + i % 14) .. ":" .. (10 + i % 50) .. ":" .. (10 + i % 49)
    .. " " .. level .. " [web-" .. worker .. "] GET " .. path .. " status=" .. status
    .. " ms=" .. ms .. " agent=Mozilla/5.0 (X11; Linux x86_64)\n"
end
local text = table.concat(parts)

local counts = {}
local errors, slow, total_ms, api = 0, 0, 0, 0
for level, path, status, ms in text:gmatch("[^ ]* [^ ]* (%u+)[^\n]-%] GET ([^ ]*) [^\n]-status=(%d%d%d)[^\n]-ms=(%d+)[^\n]*\n") do
  if path:sub(1, 5) == "/api/" then api = api + 1 end
  if status:sub(1, 1) == "5" then errors = errors + 1 end
  ms = tonumber(ms)
  total_ms = total_ms + ms
  if ms >= 1000 then slow = slow + 1 end
  counts[level] = (counts[level] or 0) + 1
end
print("parsed true")
print("bytes " .. #text)
for _, name in ipairs({"DEBUG", "ERROR", "INFO", "WARN"}) do print(name .. " " .. counts[name]) end
print("api " .. api .. " 5xx " .. errors .. " slow " .. slow .. " total-ms " .. total_ms)
