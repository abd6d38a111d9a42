# The fuzz targets: every name is fuzz/fuzz_<name>.cpp, with its seed corpus
# in fuzz/corpus/<name>/ (and its crash reproducers, if any, in
# fuzz/crashers/<name>/), and the library it links: the converter or
# v5d_internal.
set(GRIDCUBE_FUZZ_TARGETS
  binio
  command_file
  compress
  converter
  fortran
  level_scan
  open_file
  record)
foreach(short ${GRIDCUBE_FUZZ_TARGETS})
  set(GRIDCUBE_FUZZ_LINK_${short} v5d_internal)
endforeach()
set(GRIDCUBE_FUZZ_LINK_command_file gridcube_conv)
set(GRIDCUBE_FUZZ_LINK_converter gridcube_conv)
set(GRIDCUBE_FUZZ_LINK_level_scan gridcube_conv)
