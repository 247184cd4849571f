-- The host as a module of the stock lua5.1: run with the module folder on
-- package.cpath; arguments: the test plug-in, a scratch folder.
local plugin, dir = ...
local B = require "kelhost"
assert(B == Bitmap, "require returns the global Bitmap")
assert(getmetatable(Bitmap.new(1, 1, 3)) == debug.getregistry().LBitmap)
local b = Bitmap.new(6, 4, 3, 9, 8, 7)
b:set_resolution(120)
assert(tostring(b) == "LBitmap(6x4, format 3)")
assert(b:save(dir .. "/m.png"))
assert(Bitmap.load(dir .. "/m.png"):equals(b))
assert(not pcall(b.width, 5))
assert(Bitmap.log(dir .. "/m.log", "debug") == true)
assert(package.loadlib(plugin, "register_in_engine"))()
assert(plugin_loaded)
local log = io.open(dir .. "/m.log"):read("*a")
assert(log:match("^DEBUG TestPlugin.cpp:%d+ test plug%-in registered\n$"), log)
-- A C++ exception inside a module of the stock interpreter (the copy fault).
Bitmap.inject("copy")
assert(test_copy(b) == true)
assert(test_copy(b) == false)
Bitmap.inject("null")
assert(#Bitmap.journal() == 0)
for i = 1, 100 do Bitmap.new(64, 64, 4) end
collectgarbage()
os.remove(dir .. "/m.png") os.remove(dir .. "/m.log")
print("module ok")
