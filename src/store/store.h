#pragma once
// The process's one database connection behind its mutex. A command body
// takes the mutex with a scoped lock around its statements and hands `db` to
// them; nothing holds it across a network request.

#include <mutex>

#include "store/database.h"

namespace tavlo::store {

struct Store {
  std::mutex mutex;
  Connection db;
};

}  // namespace tavlo::store
