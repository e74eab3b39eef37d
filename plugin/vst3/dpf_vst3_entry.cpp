// DPF's plugin core, its VST3 layer (the copy the build made with rounded
// controller values, see CMakeLists.txt) and its utilities, compiled once
// into the module: what DPF's DistrhoPluginMain.cpp does for VST3.
#include "src/DistrhoPlugin.cpp"
#include "DistrhoPluginVST3_kolvane.cpp"
#define DISTRHO_IS_STANDALONE 0
#include "src/DistrhoUtils.cpp"
