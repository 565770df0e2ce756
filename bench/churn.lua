-- Temporary strings, blocks and objects in a long loop (see churn.nuv).
local total = 0
for i = 1, 10000000 do
  local s = "item-" .. i
  local b = {i, s}
  local o = {id = i, tag = s}
  total = total + #b[2] + o.id % 1000
end
print(total)
