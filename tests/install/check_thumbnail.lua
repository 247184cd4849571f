-- Reads the README script's result through the installed Lua module, and runs a
-- command of the installed plug-in loaded by the module.
--   lua5.1 check_thumbnail.lua PLUGIN THUMBNAIL SOURCE
require "kelhost"
local plugin, thumbnailPath, sourcePath = arg[1], arg[2], arg[3]

local thumbnail = assert(Bitmap.load(thumbnailPath))
local source = assert(Bitmap.load(sourcePath))
assert(thumbnail:format() == 5, "the thumbnail is gray")
assert(thumbnail:width() == math.floor(source:width() / 2), "half the width")
assert(thumbnail:height() == math.floor(source:height() / 2), "half the height")

assert(package.loadlib(plugin, "register_in_engine"))()
local statuses = {}
function CallBack(message) statuses[#statuses + 1] = message end
local flipped = assert(VerticalFlip(thumbnail))
assert(statuses[#statuses] == "VerticalFlip:OK", tostring(statuses[#statuses]))
local h = thumbnail:height()
for y = 0, h - 1, 37 do
  assert(flipped:pixel(90, y) == thumbnail:pixel(90, h - 1 - y), "top and bottom swapped")
end
