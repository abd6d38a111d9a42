# gridcube_missing_tools(OPTION WHAT TOOL...): WHAT (switched on by OPTION)
# needs the tools named, which this machine lacks.  Prints one message and
# lets the caller skip WHAT, or ends the configuration when
# GRIDCUBE_REQUIRE_TEST_TOOLS is set.
function(gridcube_missing_tools option what)
  list(JOIN ARGN ", " tools)
  if(GRIDCUBE_REQUIRE_TEST_TOOLS)
    message(FATAL_ERROR "gridcube: ${what} need ${tools}, not found "
      "(scripts/install-deps.sh installs them)")
  endif()
  message(NOTICE "gridcube: ${what} are skipped: ${tools} not found; "
    "scripts/install-deps.sh installs them, -D${option}=OFF leaves ${what} out without this message")
endfunction()
