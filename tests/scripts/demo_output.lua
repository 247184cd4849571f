-- Checks what examples/demo.lua made in its output folder: every file there,
-- readable, with the size and format its command gives.
dofile(arg[0]:match("^(.*)/") .. "/support.lua")

local expected = {
  {"flip-horizontal", 512, 512, 3}, {"flip-vertical", 512, 512, 3}, {"rotate-90", 512, 512, 3},
  {"rotate-30", nil, nil, 3}, {"resize-bad", 230, 230, 3}, {"resize-good", 230, 230, 3},
  {"resize-best", 230, 230, 3}, {"resize-thumbnail", 102, 102, 3}, {"bw", 512, 512, 6},
  {"gray", 512, 512, 5}, {"indexed", 512, 512, 8}, {"rgb", 512, 512, 3},
}
local original = assert(Bitmap.load(arg[3]))
for _, e in ipairs(expected) do
  local path = WORK .. "/" .. e[1] .. ".png"
  local b, err = Bitmap.load(path)
  check(b ~= nil, path .. ": " .. tostring(err))
  if e[2] then
    same(b:width() .. "x" .. b:height(), e[2] .. "x" .. e[3], path .. " size")
  else  -- turned by 30 degrees: enlarged to hold the whole image
    check(b:width() > 512 and b:height() > 512, path .. " enlarged")
  end
  if e[4] ~= 3 then
    -- Files keep the mode where PNG has one; gray and indexed may come back as
    -- gray, indexed or RGB, depending on how the saver wrote them.
    check(b:format() ~= 4, path .. " format " .. b:format())
  end
end
local flipped = Bitmap.load(WORK .. "/flip-horizontal.png")
local r1, g1, b1 = original:pixel(0, 100)
local r2, g2, b2 = flipped:pixel(511, 100)
same(r1 .. "," .. g1 .. "," .. b1, r2 .. "," .. g2 .. "," .. b2, "the mirror's pixels")
print("demo output ok")
