-- Block append, sort, sum and find (a linear search stands in for find).
local b = {}
local x = 12345
for _ = 1, 1000000 do
  x = (x * 1103515245 + 12345) % 2147483648
  b[#b + 1] = x % 1000000
end
print(#b)
local targets = {}
for k = 1, 20 do targets[k] = b[k] end
table.sort(b)
print(b[1])
print(b[#b])
local sum = 0
for _, v in ipairs(b) do sum = sum + v end
print(sum)
local function find(t, v)
  for k = 1, #t do if t[k] == v then return k end end
  return nil
end
local found = 0
for _, t in ipairs(targets) do if find(b, t) then found = found + 1 end end
print(found)
print(find(b, targets[#targets]))
