#pragma once
// --surface: one surface from all the files of a run. Every file is gridded on
// its own state; the files' surfaces are merged here in command-line order,
// whatever the number of jobs, so -j N writes the same bytes as -j 1.

#include <string>
#include <vector>

#include "tools/convert/convert_file.h"

namespace varnok::convert {

// "--cell M": metres from 0.05 to 1000.
bool ParseCellMeters(const char* text, double& metres);

// Merges the converted files' surfaces in order and writes `path` (under a
// temporary name, renamed when complete). A CRS given on the command line
// (`crsEpsg`, 0: none) wins over the files'; files in different CRSs are
// refused. False with `error` when nothing was written.
bool WriteRunSurface(std::vector<FileResult>& results, const std::string& path, int crsEpsg, std::string& error);

}  // namespace varnok::convert
