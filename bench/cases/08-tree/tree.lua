-- tree: a complete binary tree of 32767 nodes built of tables (a value, the left and the
-- right child, false for none), then walked eleven times. Each walk adds one to every
-- value and prints the sum of the new values.
local counter = 0
local function build(depth)
  local node = {0, false, false}
  counter = counter + 1
  node[1] = counter
  if depth ~= 0 then
    node[2] = build(depth - 1)
    node[3] = build(depth - 1)
  end
  return node
end
local function walk(node)
  if node then
    node[1] = node[1] + 1
    return node[1] + (walk(node[2]) + walk(node[3]))
  end
  return 0
end
local root = build(14)
local pass = 0
while pass < 11 do
  io.write(walk(root))
  io.write("\n")
  pass = pass + 1
end
