-- String building from small pieces, then searching (a table buffer stands in
-- for the growable string).
local parts = {}
local i = 0
while i < 500000 do
  parts[#parts + 1] = "item"
  parts[#parts + 1] = tostring(i % 997)
  parts[#parts + 1] = ";"
  i = i + 1
end
local s = table.concat(parts)
print(#s)
local count = 0
local pos = string.find(s, "item42;", 1, true)
while pos do
  count = count + 1
  pos = string.find(s, "item42;", pos + 1, true)
end
print(count)
local hits = 0
i = 0
while i < 500 do
  if string.find(s, "item" .. tostring(i * 5) .. ";", 1, true) then hits = hits + 1 end
  i = i + 1
end
print(hits)
local last = nil
local p = string.find(s, "item996;", 1, true)
while p do last = p; p = string.find(s, "item996;", p + 1, true) end
print(last)
