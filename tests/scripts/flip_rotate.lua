-- HorizontalFlip, VerticalFlip and Rotate end to end: statuses, results, the
-- library calls, and the pixels of the results.
dofile(arg[0]:match("^(.*)/") .. "/support.lua")

-- A 3x2 RGB image whose pixels tell where they came from.
local b = Bitmap.new(3, 2, 3)
for y = 0, 1 do
  for x = 0, 2 do b:set_pixel(x, y, 10 * x, 100 + y, 7) end
end
local before = Bitmap.new(3, 2, 3)
for y = 0, 1 do
  for x = 0, 2 do before:set_pixel(x, y, b:pixel(x, y)) end
end

local r, s, j = run("HorizontalFlip", b)
same(r.n, 1, "HorizontalFlip results")
sameList(s, {"HorizontalFlip:OK"}, "HorizontalFlip statuses")
sameList(j, {"CreateFlipH"}, "HorizontalFlip journal")
local h = r[1]
check(h:buffer() ~= b:buffer(), "a new image")
same(select(1, h:pixel(0, 0)), 20, "left-right mirror")
same(select(2, h:pixel(0, 1)), 101, "rows stay")
check(b:equals(before), "source unchanged")

r, s, j = run("VerticalFlip", b)
sameList(s, {"VerticalFlip:OK"}, "VerticalFlip statuses")
sameList(j, {"CreateFlipV"}, "VerticalFlip journal")
same(select(2, r[1]:pixel(2, 0)), 101, "top-bottom mirror")
same(select(1, r[1]:pixel(2, 0)), 20, "columns stay")

local wide = Bitmap.new(16, 8, 5, 200)
r, s, j = run("Rotate", wide, 90)
sameList(s, {"Rotate:OK"}, "Rotate statuses")
sameList(j, {"CreateRotated 90"}, "Rotate journal")
same(r[1]:width() .. "x" .. r[1]:height(), "8x16", "a quarter turn")
same(r[1]:format(), 5, "format kept")

r, s, j = run("Rotate", "ignored", wide, "30")
sameList(s, {"Rotate:OK"}, "numeric string angle")
sameList(j, {"CreateRotated 30"}, "angle passed as the number")
check(r[1]:width() > 16 and r[1]:height() > 8, "enlarged to hold the turned image")

-- No numeric angle: FALSE, no result, no library call.
for _, args in ipairs({{wide}, {wide, "ninety"}, {}}) do
  r, s, j = run("Rotate", unpack(args))
  same(r.n, 0, "no result")
  sameList(s, {"Rotate:FALSE"}, "no numeric angle")
  sameList(j, {}, "no library call")
end

-- The library's null: FALSE.
for _, c in ipairs({{"HorizontalFlip", "CreateFlipH"}, {"VerticalFlip", "CreateFlipV"},
                    {"Rotate", "CreateRotated 45", 45}}) do
  Bitmap.inject("null")
  r, s, j = run(c[1], wide, unpack(c, 3))
  same(r.n, 0, c[1] .. " on null")
  sameList(s, {c[1] .. ":FALSE"}, c[1] .. " on null")
  sameList(j, {c[2]}, c[1] .. " journal on null")
end

-- Wrong argument types: the Lua error, no status.
for _, c in ipairs({{"Rotate", 90}, {"HorizontalFlip", wide, 1}, {"VerticalFlip", {}}}) do
  local ok, err = pcall(_G[c[1]], unpack(c, 2))
  check(not ok and err:find("bad argument", 1, true), c[1] .. " argument error: " .. tostring(err))
  sameList(statuses(), {}, c[1] .. " sends no status on an argument error")
end

-- A CallBack that returns a Lua function: it runs as a coroutine right away.
local saved = CallBack
local ran = false
CallBack = function(m) if m == "VerticalFlip:OK" then return function() ran = true end end end
VerticalFlip(wide)
check(ran, "the returned function ran")
CallBack = nil
check(VerticalFlip(wide) ~= nil, "a command works without CallBack")
CallBack = saved

print("flip and rotate ok")
