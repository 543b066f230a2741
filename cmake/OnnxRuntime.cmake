# ONNX Runtime comes from third_party/onnxruntime, which scripts/setup.sh fills: the shared
# library from the runtime package and the C API headers from the matching development package.
set(KESTROVANE_ORT_ROOT "${CMAKE_SOURCE_DIR}/third_party/onnxruntime" CACHE PATH "ONNX Runtime folder")
find_path(ORT_INCLUDE_DIR onnxruntime_c_api.h
          PATHS "${KESTROVANE_ORT_ROOT}/include" "${KESTROVANE_ORT_ROOT}/include/onnxruntime"
          NO_DEFAULT_PATH)
find_library(ORT_LIBRARY NAMES onnxruntime libonnxruntime.so.1
             PATHS "${KESTROVANE_ORT_ROOT}/lib" NO_DEFAULT_PATH)
if(ORT_INCLUDE_DIR AND ORT_LIBRARY)
  add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
  set_target_properties(onnxruntime::onnxruntime PROPERTIES
    IMPORTED_LOCATION "${ORT_LIBRARY}"
    IMPORTED_SONAME "libonnxruntime.so.1"
    INTERFACE_INCLUDE_DIRECTORIES "${ORT_INCLUDE_DIR}")
  # Programs find the runtime beside the build tree without an environment variable.
  set(CMAKE_BUILD_RPATH "${KESTROVANE_ORT_ROOT}/lib")
  message(STATUS "ONNX Runtime: ${ORT_LIBRARY}")
else()
  message(FATAL_ERROR "ONNX Runtime not found in ${KESTROVANE_ORT_ROOT}: run scripts/setup.sh")
endif()
