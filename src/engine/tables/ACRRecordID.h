// The record identifier (page and item on the page); defined in the
// foundation so that the foundation's record-ID arrays can hold it.
#pragma once

#include "engine/foundation/ACRRecordID.h"
