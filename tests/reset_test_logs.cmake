# Removes the logs that earlier runs left in the tests' per-user folders (cmake -DHOMES=<dir> -P).
file(GLOB_RECURSE logs "${HOMES}/*.log")
if(logs)
    file(REMOVE ${logs})
endif()
