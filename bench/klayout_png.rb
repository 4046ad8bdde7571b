# Loads one layout in KLayout's batch mode, shows its top cell with every
# hierarchy level and saves a picture of it, and writes the seconds the
# load and the picture took (not the program's start) to a file:
#   klayout -zz -r bench/klayout_png.rb -rd input=LIBRARY.gds -rd png=OUT.png -rd size=2000 -rd out=TIME_FILE
t0 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
view = RBA::LayoutView.new
view.load_layout($input, true)
view.max_hier
view.zoom_fit
size = ($size || "2000").to_i
view.save_image($png, size, size)
t1 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
File.write($out, format("%.6f\n", t1 - t0))
