// What a job has to say: its messages and listing, to be printed in the
// order the inputs were given, and the worst severity it met.
#pragma once

#include <string>

#include "../engine/common/failure.h"

namespace qlp {

enum Severity { OK = 0, ERROR_STATUS = 1, WARNING = 2 };

struct Report {
  int severity = OK;
  std::string messages;  // for standard error, whole lines
  std::string listing;   // for standard output (-l), whole lines
  // Keeps the worse of the two: an error over a warning over nothing.
  void note(int s);
};

// One line, "qlp: NAME: TEXT", noted with its severity.
void say(Report& r, int severity, const std::string& name, const std::string& text);

// The message for a failure of a run, as a user reads it.
std::string failure_text(Failure failure);

}  // namespace qlp
