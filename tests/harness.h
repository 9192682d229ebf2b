// The suite's harness, by what each part serves: the environment, files,
// processes, verdicts, tables and runs judged against what they must give.

#ifndef CHECKER_TESTS_HARNESS_H
#define CHECKER_TESTS_HARNESS_H

#include "harness/environment.h"
#include "harness/files.h"
#include "harness/judge.h"
#include "harness/process.h"
#include "harness/tables.h"
#include "harness/verdicts.h"

#endif
