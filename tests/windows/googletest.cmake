# GoogleTest for the Windows build of the portable tests, compiled from Debian's sources
# (package libgtest-dev puts them in /usr/src/googletest): mingw-w64 has no GoogleTest of
# its own, and linked statically the test programs run under Wine without DLLs.
set(CORVANEL_GTEST_SOURCE_DIR /usr/src/googletest/googletest
    CACHE PATH "GoogleTest's sources, compiled into the Windows build of the tests")
if(NOT EXISTS ${CORVANEL_GTEST_SOURCE_DIR}/src/gtest-all.cc)
  message(FATAL_ERROR "GoogleTest's sources are not in ${CORVANEL_GTEST_SOURCE_DIR}: install "
                      "libgtest-dev, or configure with -DCORVANEL_TESTS=OFF")
endif()

add_library(corvanel_gtest_main STATIC
  ${CORVANEL_GTEST_SOURCE_DIR}/src/gtest-all.cc
  ${CORVANEL_GTEST_SOURCE_DIR}/src/gtest_main.cc
)
# SYSTEM: the tests include its headers under -Werror, and its warnings are not ours to fix.
target_include_directories(corvanel_gtest_main SYSTEM PUBLIC ${CORVANEL_GTEST_SOURCE_DIR}/include)
target_include_directories(corvanel_gtest_main PRIVATE ${CORVANEL_GTEST_SOURCE_DIR})
target_compile_options(corvanel_gtest_main PRIVATE -w)
# The name the Linux build's find_package(GTest) gives, so the tests link it the same way.
add_library(GTest::gtest_main ALIAS corvanel_gtest_main)
