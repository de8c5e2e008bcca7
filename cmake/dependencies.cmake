# Every third-party library comes from a Debian package: scripts/setup installs those of the
# build, scripts/setup --tests those the tests and benchmarks add.
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(msgpack-cxx QUIET CONFIG NAMES msgpack-cxx msgpack)
find_package(embree 3 QUIET)
find_package(Bullet QUIET)
find_package(PNG QUIET)
find_package(ZLIB QUIET)
# Standard 3D files (glTF, OBJ with MTL, FBX, COLLADA, PLY, STL, ...) through the import library.
find_package(assimp 5 QUIET)
# JPEG textures through libjpeg-turbo's TurboJPEG interface.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
# PNG streams deflated in bands side by side.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
# The window on a display, and its text.
find_package(SDL2 REQUIRED CONFIG)
find_package(SDL2_ttf REQUIRED CONFIG)
if(QALT_TESTS)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
  # Black-box tests use Debian's interpreter, which has python3-msgpack.
  find_program(QALT_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
endif()

# Header-only transports, used without Boost.
add_library(qalt_msgpack INTERFACE)
target_compile_definitions(qalt_msgpack INTERFACE MSGPACK_NO_BOOST)
if(TARGET msgpackc-cxx)
  target_link_libraries(qalt_msgpack INTERFACE msgpackc-cxx)
endif()
add_library(qalt_asio INTERFACE)
target_compile_definitions(qalt_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(qalt_asio INTERFACE Threads::Threads)
# GCC warns in every file that includes asio under ThreadSanitizer, which cannot see asio's
# memory fences; asio's queues synchronise through mutexes, which it does see.
if(QALT_SANITIZE STREQUAL "thread")
  target_compile_options(qalt_asio INTERFACE -Wno-tsan)
endif()
add_library(qalt_bullet INTERFACE)
if(BULLET_FOUND)
  target_include_directories(qalt_bullet SYSTEM INTERFACE ${BULLET_INCLUDE_DIRS})
  target_link_libraries(qalt_bullet INTERFACE ${BULLET_LIBRARIES})
endif()
