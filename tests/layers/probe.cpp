// One include through the include folders of the library the probe is built on (see CMakeLists.txt).
#include LAYER_PROBE_HEADER
