// SPDX-License-Identifier: Apache-2.0
// Holds the tree's precompiled GoogleTest header, which every test executable
// reuses (tests/CMakeLists.txt); the program itself is gtest_main with no tests.
