-- The eight transform commands on one image.
--
--   kelhost examples/demo.lua IMAGE [OUTDIR]
--
-- Applies every command of the plug-in (with a few variants) to IMAGE, saves
-- each result as a PNG file in OUTDIR (default "out"), and prints a table of
-- what it made.  Progress is drawn as a bar when standard output is a terminal,
-- and as one line of percents per command otherwise.
local source, outdir = arg[1], arg[2] or "out"
if not source then
  io.stderr:write("usage: kelhost examples/demo.lua IMAGE [OUTDIR]\n")
  os.exit(2)
end

local image = assert(Bitmap.load(source))
local function shellQuote(s) return "'" .. s:gsub("'", "'\\''") .. "'" end
assert(os.execute("mkdir -p " .. shellQuote(outdir)) == 0, "cannot make " .. outdir)
local onTerminal = os.execute("test -t 1") == 0

-- CallBack gets "Name:%percent" while a command works and "Name:STATUS" at its end.
local barOpen, lastStatus = false, nil

local function endBar()
  if barOpen then io.write("\n") barOpen = false end
end

function CallBack(message)
  local name, percent = message:match("^(.-):%%(%-?%d+)$")
  if name then
    percent = tonumber(percent)
    if onTerminal then
      local width = 30
      local filled = math.floor(width * math.max(0, math.min(percent, 100)) / 100)
      io.write(string.format("\r  %-14s [%s%s] %3d%%", name, string.rep("#", filled),
                             string.rep(".", width - filled), percent))
      barOpen = true
    else
      -- One line of percents per command.
      if not barOpen then io.write("  " .. name) barOpen = true end
      io.write(string.format(" %d%%", percent))
    end
    io.flush()
    return
  end
  endBar()
  print("  " .. message)
  lastStatus = message:match(":(%u+)")
end

-- Half the width (1) or height (2): a shrink, where the qualities differ most.
local function half(side)
  return math.floor((side == 1 and image:width() or image:height()) * 0.45)
end

-- What the demo makes: file name, a label, and the call.
local steps = {
  {"flip-horizontal", "HorizontalFlip", function() return HorizontalFlip(image) end},
  {"flip-vertical", "VerticalFlip", function() return VerticalFlip(image) end},
  {"rotate-90", "Rotate 90", function() return Rotate(image, 90) end},
  {"rotate-30", "Rotate 30", function() return Rotate(image, 30) end},
  {"resize-bad", "Resize Bad", function() return Resize(image, half(1), half(2), "Bad") end},
  {"resize-good", "Resize Good", function() return Resize(image, half(1), half(2), "Good") end},
  {"resize-best", "Resize Best", function() return Resize(image, half(1), half(2), "Best") end},
  {"resize-thumbnail", "Resize", function()
    return Resize(image, math.floor(image:width() / 5), math.floor(image:height() / 5)) end},
  {"bw", "ToBW", function() return ToBW(image) end},
  {"gray", "ToGray", function() return ToGray(image) end},
  {"indexed", "ToIndexed", function() return ToIndexed(image) end},
  {"rgb", "ToRGB", function() return ToRGB(image) end},
}

local formats = {[3] = "RGB", [4] = "RGBA", [5] = "gray", [6] = "black-and-white",
                 [8] = "indexed"}
local made = {}
for _, step in ipairs(steps) do
  local file, label, call = step[1] .. ".png", step[2], step[3]
  print(label)
  lastStatus = nil
  local result = call()
  endBar()
  local row = {file = "-", size = "-", format = "-", status = lastStatus or "?", label = label}
  if result then
    local path = outdir .. "/" .. file
    local ok, err = result:save(path)
    if ok then
      row.file = file
    else
      row.status = row.status .. " (not saved: " .. tostring(err) .. ")"
    end
    row.size = result:width() .. "x" .. result:height()
    row.format = formats[result:format()] or tostring(result:format())
  end
  made[#made + 1] = row
end

print()
print("Made in " .. outdir .. ":")
local layout = "%-14s %-22s %-9s %-16s %s"
print(string.format(layout, "command", "file", "size", "format", "status"))
for _, row in ipairs(made) do
  print(string.format(layout, row.label, row.file, row.size, row.format, row.status))
end
