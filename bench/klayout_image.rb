# Loads one layout in KLayout's batch mode, shows its top cell and saves an
# image of it; writes the seconds the load and the image took to a file:
#   klayout -zz -r bench/klayout_image.rb -rd input=LIBRARY.gds -rd image=OUT.png -rd out=TIME_FILE
# (-rd width=W -rd height=H: the image's size, 1200 x 800 unless given)
t0 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
view = RBA::LayoutView.new
view.load_layout($input, true)
view.max_hier
view.zoom_fit
view.save_image($image, ($width || 1200).to_i, ($height || 800).to_i)
t1 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
File.write($out, format("%.6f\n", t1 - t0))
