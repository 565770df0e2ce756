local Point = {}
Point.__index = Point
local function new_point(x, y) return setmetatable({x = x, y = y, hits = 0}, Point) end
local total = 0
for i = 1, 200000 do
  local p = new_point(i, i * 2)
  p.hits = p.hits + 1
  p.x = p.x + p.y
  total = total + p.x + p.hits
end
print(total)
