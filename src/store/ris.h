#pragma once
// RIS citation records for chosen articles, the plain-text form that
// reference managers import. Only reads the database.

#include <cstdint>
#include <string>
#include <vector>

#include "base/endpoints.h"
#include "base/result.h"
#include "store/records.h"
#include "store/store.h"

namespace tavlo::store {

// One record per found guid, in the given order, joined by an empty line and
// ended by one line feed; unknown guids give nothing. Locks the Store across
// all its reads. A database error fails the whole export with
// "the database refused: {}". The UR line's bases come from `endpoints`.
base::Result<std::string> export_ris(const std::vector<std::string>& guids, Store& store,
                                     const base::ServiceEndpoints& endpoints = base::default_endpoints());

// The lines of one record, without a final line feed (ends "ER  - ").
std::string ris_record(const Item& item, const base::ServiceEndpoints& endpoints);

// The PY value: the UTC calendar year of a time in milliseconds, four digits
// for years 0..9999, else signed with at least four digits; empty outside
// the years -262143..262142.
std::string ris_year(int64_t published_ms);

}  // namespace tavlo::store
