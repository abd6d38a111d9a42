#!/usr/bin/env bash
# check_installed_plugin.sh BUILD WORK MAKER PVBATCH...
# Installs the plugin (its component alone) into a prefix of its own and
# opens a file with it twice: loaded by path (LoadPlugin), and found by
# ParaView itself through PV_PLUGIN_PATH.
set -euo pipefail
build=$1 work=$2 maker=$3; shift 3
rm -rf "$work"; mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" --component paraview_plugin >/dev/null
dir=$(ls -d "$work"/prefix/lib*/paraview-5.*/plugins/GridcubeV5D)
[ -e "$dir/GridcubeV5D.so" ] || { echo "no GridcubeV5D.so in $dir"; exit 1; }
"$@" plugin --plugin "$dir/GridcubeV5D.so" --make "$maker" --files "$work/files" --out "$work/by_path" \
  --only lambert_mb_c2.v5d
PV_PLUGIN_PATH=$dir "$@" plugin --plugin auto --make "$maker" --files "$work/files" --out "$work/auto" \
  --only old_model_run
echo "the installed plugin loads by path and through PV_PLUGIN_PATH"
