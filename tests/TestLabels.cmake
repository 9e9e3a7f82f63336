# Labels of the tests, so that a change is checked in about a minute and the rest runs
# in CI (.ci/run runs every test, whatever its label):
#   ctest -L fast     units and components, each a few seconds at most
#   ctest -L service  whole programs against the sandbox service (tens of seconds each)
#   ctest -L slow     killed and resumed runs, end to end, out of memory (minutes each)
#   ctest -L x11      windows on a virtual X display (Xvfb with a window manager)
#   ctest -L browser  the sandbox's page in a real Chromium
#   ctest -L package  the Debian package built with dpkg, checked and unpacked
# A test named in no list below is fast: a new test that takes longer goes in a list.
set(BRIVET_TEST_LABELS
    "service:test_service_client test_brivet_post test_unattended_run test_brivet_sandbox test_password_keychain_late"
    "slow:test_crash_resume test_journal_guard test_out_of_memory test_end_to_end"
    "x11:test_windows_on_x"
    "browser:test_sandbox_page_browser"
    "package:test_package")

# Called once every test of this folder is defined (deferred from tests/CMakeLists.txt).
function(brivet_label_tests)
    foreach(entry IN LISTS BRIVET_TEST_LABELS)
        string(REPLACE ":" ";" entry "${entry}")
        list(GET entry 0 label)
        list(GET entry 1 names)
        string(REPLACE " " ";" names "${names}")
        foreach(test IN LISTS names)
            if(TEST ${test})
                set_property(TEST ${test} APPEND PROPERTY LABELS ${label})
            endif()
        endforeach()
    endforeach()
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test IN LISTS tests)
        get_property(labels TEST ${test} PROPERTY LABELS)
        if(NOT labels)
            set_property(TEST ${test} PROPERTY LABELS fast)
        endif()
    endforeach()
endfunction()
