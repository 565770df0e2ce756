local function scale(x, k, o)
  if k then x = x * k end
  if o then x = x + o end
  return x
end
local total = 0
for i = 1, 300000 do
  total = total + scale(i) + scale(i, 2) + scale(i, 3, 1)
end
print(total)
