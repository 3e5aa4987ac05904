# Read by ctest when it runs the tests: under tools/test, VELMORA_TEST_POOL names the pool of
# servers of the build being tested, and its resources.json lists them for ctest's resource
# allocation. Without it the server tests share whatever server the VELMORA_TEST_* variables name.
if(DEFINED ENV{VELMORA_TEST_POOL})
    set(CTEST_RESOURCE_SPEC_FILE "$ENV{VELMORA_TEST_POOL}/resources.json")
endif()
