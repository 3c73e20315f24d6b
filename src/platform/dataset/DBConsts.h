// The texts of the framework's own errors, in one place.
// Constants only: safe from any thread.
#pragma once

namespace db {

// Holds message texts for errors, some fixed and some with placeholders. FormatMessage fills
// placeholders strictly by position, so their number and order are a contract with the code that
// raises the error: a reworded text must keep them in the same order.
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
// Takes the field name, then the expected type, then the actual type.
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
// Takes four arguments: the value, the field name, the lower bound and the upper bound.
inline constexpr const char* SFieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
// The value comes first here and the field name second, unlike the texts that open with the field.
inline constexpr const char* SInvalidValue = "'%s' is not a valid value for field '%s'";
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SBookmarkNotFound = "Bookmark not found for dataset";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SFieldIndexError = "Field index out of range";
inline constexpr const char* SIndexNotFound = "Index '%s' not found";
inline constexpr const char* SNoIndexForFields = "No index for fields '%s'";
inline constexpr const char* SDuplicateIndexName = "Duplicate index name '%s'";
inline constexpr const char* SParameterNotFound = "Parameter '%s' not found";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* SNoFilterCompiler = "No filter expressions can be evaluated here";
inline constexpr const char* SNotBlobField = "Field '%s' is not a BLOB field";
// FormatMessage treats "%d" just like "%s", so both counts are passed as strings. LocateRecord
// gives the number of fields first: two names with one value read "(2)" and then "(1)".
inline constexpr const char* SKeyValueCount =
    "Count of field names (%d) does not match count of key values (%d)";

}  // namespace db
