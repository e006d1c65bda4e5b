# The plot of bench/README.md: the steady-state time of brisko and of its
# floor against the number of described files, with the straight line that
# brisko would follow if every file cost what one did at the first point.
# scripts/bench runs it as
#   gnuplot -e "data='scaling.dat'; output='scaling.png'" bench/scaling.gp
# where scaling.dat holds: files, brisko seconds, floor seconds, brisko peak KiB.
stats data every ::0::0 using 1 nooutput
first_files = STATS_min
stats data every ::0::0 using 2 nooutput
first_seconds = STATS_min

set terminal pngcairo size 900,560 font "sans,11"
set output output
set title "Steady state: every file described, nothing to extract (medians)"
set xlabel "described files"
set ylabel "seconds"
set xrange [0:*]
set yrange [0:*]
set xtics format "%.0f"
set key top left
set grid
plot data using 1:2 with linespoints lw 2 pt 7 title "brisko", \
     data using 1:3 with linespoints lw 2 pt 5 title "floor: list twice, read, write, sync, rename", \
     first_seconds * x / first_files with lines dt 2 lw 1 lc rgb "gray40" \
       title "brisko, linear from its first point"
