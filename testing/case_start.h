// What every test case begins from, whether ctest runs it in a process of its own or a whole
// run (the program with no filter, shuffled or repeated) takes every case in one process: the
// test main runs these steps as each case starts, then gives it a new state folder (registry,
// event log, named events and databases of its own), so that nothing one case left behind
// reaches the next.
#pragma once

#include <functional>

namespace testing_support {

// Adds a step run as every later case starts, before its state folder is made: it puts one
// process-wide object of the test support back as new (ending the threads it runs), so
// that the case makes it again on first use. Steps run in the order added.
void AtEveryCaseStart(std::function<void()> reset);

// Runs the steps (the test main, as each case starts).
void RunCaseStartSteps();

}  // namespace testing_support
