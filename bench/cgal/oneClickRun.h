// The whole one-click processing of a large scanned project, as a user runs it: the project is
// written as a ".zemko" archive and opened with the program's loader, then the stages that F5
// ("Non-Textured") plans with the default settings run through the processing front end, then
// those of F6 ("Texturing") on its result. Prints each stage's time, its share of the run and
// the peak memory while it ran (VmHWM, reset before each stage), the run's peak against the
// reconstruction's own, and beside each mesh stage the closest CGAL peer on the same input in
// the same run. Part of poissonCgal_bench (`poissonCgal_bench run`); see oneClickRun.cpp for the
// options.
#pragma once

int oneClickRun(int argc, char** argv);
