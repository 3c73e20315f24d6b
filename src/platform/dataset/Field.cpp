/*
 * Moves typed values between program code and a dataset's record. The field classes convert text,
 * numbers, dates or bytes to the binary layout of their type and pass it through GetData and
 * SetData to the bound dataset; BLOB fields use the dataset's stream and byte writer instead.
 * GetData returning false means NULL, which the typed getters turn into zero, false or an empty
 * value, so a caller who must tell them apart asks IsNull. A field needs a dataset before it is
 * read or written; TFields owns the fields and binds them in Add.
 */
#include "platform/dataset/Field.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/Utf16.h"
#include "platform/dataset/DBConsts.h"
#include "platform/dataset/DBError.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/FieldDefs.h"

namespace db {

// --- Date-time numbers --------------------------------------------------------------

double DateTimeToMSecs(TDateTime value) {
  // The fraction of a TDateTime counts forward from its day even when the day is negative: -1.25
  // is day -1 at 06:00. So the days keep their sign and the fraction loses it. A fraction that
  // rounds up to a whole day carries into the next day through the sum.
  double days = std::trunc(value);
  double time = std::round(std::fabs(value - days) * kMSecsPerDay);
  return (days + kDateDelta) * kMSecsPerDay + time;
}

TDateTime MSecsToDateTime(double msecs) {
  // Rounding down keeps the time part between zero and one day for negative counts too. For days
  // before day zero the time is then subtracted, so day -1 at 06:00 becomes -1.25 again, the form
  // DateTimeToMSecs expects.
  double days = std::floor(msecs / kMSecsPerDay);
  double time = (msecs - days * kMSecsPerDay) / kMSecsPerDay;
  days -= kDateDelta;
  return days >= 0 ? days + time : days - time;
}

namespace {

// Days since 1 January of year 1 (as day 1) <-> civil date, proleptic Gregorian.
void DaysToCivil(int64_t dayNo, int& y, int& m, int& d) {
  // Years start on 1 March here, so that the leap day comes last, and are grouped in eras of 400
  // years, or 146097 days. Day 1 gives z = 306, yoe = 0, doy = 306 and mp = 10, which is 1
  // January; the last line then moves the year from 0 to 1.
  int64_t z = dayNo - 1 + 306;  // days since 1 March of year 0
  // Integer division cuts toward zero, so a negative z is shifted first to round down: z = -1 must
  // fall in era -1, not era 0.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Five months in a row from March or August have 153 days, so this
  // division finds the month without a table of lengths.
  int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

int64_t CivilToDays(int y, int m, int d) {
  // January and February belong to the year before, matching the March start in DaysToCivil. For 1
  // January of year 1, y becomes 0 and both doy and doe are 306, so the result is 306 - 306 + 1 =
  // 1.
  y -= m <= 2 ? 1 : 0;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 306 + 1;
}

}  // namespace

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  double ms = DateTimeToMSecs(value);
  // The day is taken from the rounded milliseconds and not from the value itself, so a time that
  // rounds up to midnight shows the next day and never hour 24.
  int64_t days = static_cast<int64_t>(std::floor(ms / kMSecsPerDay));
  int64_t time = static_cast<int64_t>(ms - static_cast<double>(days) * kMSecsPerDay);
  TSQLTimeStamp ts;
  int y, m, d;
  DaysToCivil(days, y, m, d);
  ts.Year = static_cast<int16_t>(y);
  ts.Month = static_cast<uint16_t>(m);
  ts.Day = static_cast<uint16_t>(d);
  // A time of 45296789 splits into 12:34:56 with Fractions 789. Fractions holds milliseconds, and
  // SQLTimeStampToDateTime adds it back as such.
  ts.Hour = static_cast<uint16_t>(time / 3600000);
  ts.Minute = static_cast<uint16_t>(time / 60000 % 60);
  ts.Second = static_cast<uint16_t>(time / 1000 % 60);
  ts.Fractions = static_cast<uint32_t>(time % 1000);
  return ts;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts) {
  int64_t days = CivilToDays(ts.Year, ts.Month, ts.Day);
  double ms = static_cast<double>(days) * kMSecsPerDay +
              ((ts.Hour * 60.0 + ts.Minute) * 60.0 + ts.Second) * 1000.0 + ts.Fractions;
  return MSecsToDateTime(ms);
}

// --- TField ------------------------------------------------------------------------

TField::TField(TFieldType dataType, int32_t size) : data_type_(dataType), size_(size) {}
TField::~TField() = default;

bool TField::IsBlob() const {
  switch (data_type_) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
      return true;
    default:
      return false;
  }
}

int32_t TField::GetDataSize() const { return 0; }

void TField::Bind(TDataSet* dataset, int32_t fieldNo, int32_t offset) {
  dataset_ = dataset;
  field_no_ = fieldNo;
  offset_ = offset;
}

bool TField::GetData(void* buffer) const {
  if (dataset_ == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {FieldName});
  // The getters read a false result as NULL. No size is passed along, so the buffer must already
  // have room for the stored form of the type. The cast is needed because GetFieldData takes a
  // non-const field.
  return dataset_->GetFieldData(const_cast<TField&>(*this), buffer);
}

void TField::SetData(const void* buffer) {
  if (dataset_ == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {FieldName});
  // A write is accepted only while the dataset is editing, building a key or filling one of its
  // calculation, filter or new-value buffers. Any other state raises before the dataset sees the
  // value.
  switch (dataset_->State()) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      break;
    default:
      DatabaseError(SNotEditing, dataset_->Name);
  }
  // ReadOnly blocks data fields only, so fields of other kinds can still be filled. dsSetKey is
  // exempt because it sets search values and does not edit the record.
  if (ReadOnly && FieldKind == fkData && dataset_->State() != dsSetKey)
    DatabaseErrorFmt(SFieldReadOnly, {DisplayName()});
  dataset_->SetFieldData(*this, buffer);
}

void TField::Validate(const void* buffer) {
  // The flag stops a handler that triggers validation of the same field from recursing. It is
  // cleared on an exception too; otherwise one rejected value would switch validation off for
  // good.
  if (!OnValidate || validating_) return;
  validating_ = true;
  try {
    OnValidate(*this, buffer);
  } catch (...) {
    validating_ = false;
    throw;
  }
  validating_ = false;
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

void TField::Assign(const TField& source) {
  // NULL is tested first because the typed getters return zero or empty text for it, and copying
  // that would turn NULL into a real value.
  if (source.IsNull())
    Clear();
  else
    SetAsVariant(source.GetAsVariant());
}

void TField::Value(const TDBValue& v) {
  if (v.IsNull())
    Clear();
  else
    SetAsVariant(v);
}

int32_t TField::AsInteger() const {
  // Goes through the 64-bit getter and refuses what does not fit: 3000000000 raises instead of
  // wrapping to a negative number.
  int64_t v = GetAsLargeInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    RangeError(std::to_string(v), std::to_string(std::numeric_limits<int32_t>::min()),
               std::to_string(std::numeric_limits<int32_t>::max()));
  return static_cast<int32_t>(v);
}

void TField::AccessError(const char* typeName) const {
  DatabaseErrorFmt(SFieldAccessError, {DisplayName(), typeName});
}
void TField::InvalidValue(const std::string& text) const {
  DatabaseErrorFmt(SInvalidValue, {text, DisplayName()});
}
void TField::RangeError(const std::string& value, const std::string& min, const std::string& max) const {
  DatabaseErrorFmt(SFieldRangeError, {value, DisplayName(), min, max});
}

// The base conversions all refuse, and a field class overrides the ones its type supports. Those
// with a result have no return statement, so AccessError must always raise.
std::string TField::GetAsString() const { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
int64_t TField::GetAsLargeInt() const { AccessError("LargeInt"); }
void TField::SetAsLargeInt(int64_t) { AccessError("LargeInt"); }
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }
std::vector<uint8_t> TField::GetAsBytes() const { AccessError("Bytes"); }
void TField::SetAsBytes(const std::vector<uint8_t>&) { AccessError("Bytes"); }

// --- Text ----------------------------------------------------------------------------

std::string TStringField::GetAsString() const {
  // The extra zero byte keeps the text terminated even when it fills the whole field. The text
  // ends at the first zero byte or after Size() bytes, whichever comes first.
  std::vector<char> buf(static_cast<size_t>(GetDataSize()) + 1, 0);
  if (!GetData(buf.data())) return {};
  return std::string(buf.data(), strnlen(buf.data(), static_cast<size_t>(Size())));
}

void TStringField::SetAsString(const std::string& v) {
  std::vector<char> buf(static_cast<size_t>(GetDataSize()), 0);
  // Text that is too long is shortened without an error. With Size() 4, "abcé" takes 5 bytes and
  // the cut would fall inside the é, so n steps back from 4 to 3 and "abc" is stored. The rest of
  // the buffer stays zero.
  size_t n = std::min(v.size(), static_cast<size_t>(Size()));
  // Never cut a UTF-8 sequence in two.
  while (n > 0 && n < v.size() && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buf.data(), v.data(), n);
  SetData(buf.data());
}

int64_t TStringField::GetAsLargeInt() const {
  std::string s = GetAsString();
  // NULL and empty text both count as 0.
  if (s.empty()) return 0;
  try {
    return TDBValue::String(s).AsInteger();
  } catch (const EDatabaseError&) {
    // The conversion error is replaced by one that names this field as well as the text.
    InvalidValue(s);
  }
}

double TStringField::GetAsFloat() const {
  std::string s = GetAsString();
  if (s.empty()) return 0;
  try {
    return TDBValue::String(s).AsFloat();
  } catch (const EDatabaseError&) {
    InvalidValue(s);
  }
}

bool TStringField::GetAsBoolean() const {
  std::string s = GetAsString();
  if (s.empty()) return false;
  try {
    return TDBValue::String(s).AsBoolean();
  } catch (const EDatabaseError&) {
    InvalidValue(s);
  }
}

std::string TWideStringField::GetAsString() const {
  // The spare zero units guarantee a terminator, which the view below needs to find its length.
  std::vector<char16_t> buf(static_cast<size_t>(Size()) + 2, 0);
  if (!GetData(buf.data())) return {};
  std::u16string_view w(buf.data());
  return platform::Utf16ToUtf8(w.substr(0, static_cast<size_t>(Size())));
}

void TWideStringField::SetAsString(const std::string& v) {
  std::u16string w = platform::Utf8ToUtf16(v);
  size_t n = std::min(w.size(), static_cast<size_t>(Size()));
  // Size() counts UTF-16 units, not characters. With Size() 3, two letters and an emoji take 4
  // units; the unit after the cut is the second half of a pair, so n drops to 2 and the whole
  // emoji goes.
  if (n > 0 && n < w.size() && w[n] >= 0xDC00 && w[n] <= 0xDFFF) --n;  // keep pairs whole
  std::vector<char16_t> buf(static_cast<size_t>(Size()) + 1, 0);
  std::memcpy(buf.data(), w.data(), n * 2);
  SetData(buf.data());
}

// --- Integers ---------------------------------------------------------------------------

TIntegerField::TIntegerField(TFieldType type) : TField(type, 0) {
  // The starting limits equal what the stored width can hold, so that the narrowing casts in
  // SetAsLargeInt keep the value. A type with a new width needs a case here, in GetDataSize and in
  // both the read and the write switch.
  switch (type) {
    case ftSmallint:
      MinValue = INT16_MIN, MaxValue = INT16_MAX;
      break;
    case ftWord:
      MinValue = 0, MaxValue = UINT16_MAX;
      break;
    case ftLargeint:
      MinValue = INT64_MIN, MaxValue = INT64_MAX;
      break;
    default:
      MinValue = INT32_MIN, MaxValue = INT32_MAX;
      break;
  }
}

int32_t TIntegerField::GetDataSize() const {
  switch (DataType()) {
    case ftSmallint:
    case ftWord:
      return 2;
    case ftLargeint:
      return 8;
    default:
      return 4;
  }
}

bool TIntegerField::ReadLargeInt(int64_t& out) const {
  // Eight bytes fit the widest type. The value is copied out with memcpy at its own width, because
  // sign extension depends on the type: the bytes FF FF are -1 as ftSmallint but 65535 as ftWord.
  uint8_t buf[8] = {};
  if (!GetData(buf)) return false;
  switch (DataType()) {
    case ftSmallint: {
      int16_t v;
      std::memcpy(&v, buf, 2);
      out = v;
      break;
    }
    case ftWord: {
      uint16_t v;
      std::memcpy(&v, buf, 2);
      out = v;
      break;
    }
    case ftLargeint:
      std::memcpy(&out, buf, 8);
      break;
    default: {
      int32_t v;
      std::memcpy(&v, buf, 4);
      out = v;
      break;
    }
  }
  return true;
}

int64_t TIntegerField::GetAsLargeInt() const {
  int64_t v = 0;
  return ReadLargeInt(v) ? v : 0;
}

void TIntegerField::SetAsLargeInt(int64_t v) {
  // The range test has to come before the narrowing below: 40000 in an ftSmallint would otherwise
  // be stored as -25536.
  if (v < MinValue || v > MaxValue)
    RangeError(std::to_string(v), std::to_string(MinValue), std::to_string(MaxValue));
  uint8_t buf[8] = {};
  switch (DataType()) {
    case ftSmallint: {
      int16_t x = static_cast<int16_t>(v);
      std::memcpy(buf, &x, 2);
      break;
    }
    case ftWord: {
      uint16_t x = static_cast<uint16_t>(v);
      std::memcpy(buf, &x, 2);
      break;
    }
    case ftLargeint:
      std::memcpy(buf, &v, 8);
      break;
    default: {
      int32_t x = static_cast<int32_t>(v);
      std::memcpy(buf, &x, 4);
      break;
    }
  }
  SetData(buf);
}

std::string TIntegerField::GetAsString() const {
  // One read of the record tells NULL from a value and gives the value.
  int64_t v = 0;
  return ReadLargeInt(v) ? std::to_string(v) : std::string();
}

void TIntegerField::SetAsString(const std::string& v) {
  if (v.empty()) return Clear();
  int64_t x = 0;
  // The whole text must be a decimal number. from_chars skips no leading blanks and takes no plus
  // sign, so " 12", "+12" and "12a" are all invalid, while a number too big for 64 bits is
  // reported as a range error.
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
  if (ec == std::errc::result_out_of_range) RangeError(v, std::to_string(MinValue), std::to_string(MaxValue));
  if (ec != std::errc() || p != v.data() + v.size()) InvalidValue(v);
  SetAsLargeInt(x);
}

void TIntegerField::SetAsFloat(double v) {
  // In the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
  double r = std::nearbyint(v);
  // The tests are negated so that NaN, which fails every comparison, is refused. The second pair
  // is needed for 64-bit fields: INT64_MAX turns into 2^63 as a double, so 2^63 would pass the
  // first pair and overflow the cast.
  if (!(r >= static_cast<double>(MinValue) && r <= static_cast<double>(MaxValue)) ||
      !(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    RangeError(TDBValue::Float(v).AsString(), std::to_string(MinValue), std::to_string(MaxValue));
  SetAsLargeInt(static_cast<int64_t>(r));
}

void TIntegerField::SetAsVariant(const TDBValue& v) {
  // Floats are sent through the rounding setter and text through the parser, so the number 2.5 is
  // stored as 2 while the text "2.5" is refused.
  if (v.Kind() == vkFloat || v.Kind() == vkDateTime) return SetAsFloat(v.AsFloat());
  if (v.Kind() == vkString) return SetAsString(v.AsString());
  SetAsLargeInt(v.AsInteger());
}

// --- Floats and Booleans ----------------------------------------------------------------

double TFloatField::GetAsFloat() const {
  double v = 0;
  return GetData(&v) ? v : 0;
}
void TFloatField::SetAsFloat(double v) { SetData(&v); }

int64_t TFloatField::GetAsLargeInt() const {
  double v = std::nearbyint(GetAsFloat());
  // The upper bound is exclusive because 2^63 itself does not fit in an int64_t. NaN is refused as
  // well, since the test is negated.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
    RangeError(TDBValue::Float(v).AsString(), std::to_string(INT64_MIN), std::to_string(INT64_MAX));
  return static_cast<int64_t>(v);
}

std::string TFloatField::GetAsString() const {
  // IsNull is asked first, as GetAsFloat alone would show NULL as zero.
  return IsNull() ? std::string() : TDBValue::Float(GetAsFloat()).AsString();
}

void TFloatField::SetAsString(const std::string& v) {
  if (v.empty()) return Clear();
  try {
    SetAsFloat(TDBValue::String(v).AsFloat());
  } catch (const EDatabaseError&) {
    InvalidValue(v);
  }
}

bool TBooleanField::GetAsBoolean() const {
  // Stored as a 16-bit number in which any nonzero value reads as true. NULL reads as false.
  int16_t v = 0;
  return GetData(&v) && v != 0;
}
void TBooleanField::SetAsBoolean(bool v) {
  // True is written as -1, which sets all 16 bits.
  int16_t x = v ? -1 : 0;
  SetData(&x);
}
std::string TBooleanField::GetAsString() const {
  return IsNull() ? std::string() : (GetAsBoolean() ? "True" : "False");
}
void TBooleanField::SetAsString(const std::string& v) {
  if (v.empty()) return Clear();
  try {
    SetAsBoolean(TDBValue::String(v).AsBoolean());
  } catch (const EDatabaseError&) {
    InvalidValue(v);
  }
}

// --- Dates and times ----------------------------------------------------------------------

int32_t TDateTimeField::GetDataSize() const {
  // These sizes must match the memcpy widths in GetAsDateTime and SetAsDateTime, whose 16-byte
  // buffers are sized for ftTimeStamp, the largest form.
  switch (DataType()) {
    case ftDate:
    case ftTime:
      return 4;
    case ftTimeStamp:
      return 16;
    default:
      return 8;
  }
}

TDateTime TDateTimeField::GetAsDateTime() const {
  uint8_t buf[16] = {};
  if (!GetData(buf)) return 0;
  // Four stored forms: ftDate is a day number counted from 1 January of year 1, ftTime is
  // milliseconds since midnight, ftTimeStamp is a broken-down record, and the default is a double
  // holding the milliseconds of DateTimeToMSecs.
  switch (DataType()) {
    case ftDate: {
      int32_t d;
      std::memcpy(&d, buf, 4);
      return static_cast<double>(d) - kDateDelta;
    }
    case ftTime: {
      int32_t t;
      std::memcpy(&t, buf, 4);
      return static_cast<double>(t) / kMSecsPerDay;
    }
    case ftTimeStamp: {
      TSQLTimeStamp ts;
      std::memcpy(&ts, buf, 16);
      return SQLTimeStampToDateTime(ts);
    }
    default: {
      double ms;
      std::memcpy(&ms, buf, 8);
      return MSecsToDateTime(ms);
    }
  }
}

void TDateTimeField::SetAsDateTime(TDateTime v) {
  uint8_t buf[16] = {};
  double ms = DateTimeToMSecs(v);
  switch (DataType()) {
    case ftDate: {
      // The time of day is dropped. Day 1 is 1 January of year 1, so earlier dates are refused.
      double d = std::floor(ms / kMSecsPerDay);
      if (d < 1 || d > INT32_MAX) InvalidValue(TDBValue::Float(v).AsString());
      int32_t x = static_cast<int32_t>(d);
      std::memcpy(buf, &x, 4);
      break;
    }
    case ftTime: {
      // Only the time of day is kept, and it ignores the sign of the date: 1.25 and -1.25 both
      // store 06:00.
      int32_t x = static_cast<int32_t>(std::round(std::fabs(v - std::trunc(v)) * kMSecsPerDay));
      std::memcpy(buf, &x, 4);
      break;
    }
    case ftTimeStamp: {
      TSQLTimeStamp ts = DateTimeToSQLTimeStamp(v);
      std::memcpy(buf, &ts, 16);
      break;
    }
    default:
      std::memcpy(buf, &ms, 8);
      break;
  }
  SetData(buf);
}

std::string TDateTimeField::GetAsString() const {
  if (IsNull()) return {};
  // Goes through the broken-down form for all the types. Milliseconds are cut off, not rounded, so
  // 12:34:56.789 shows as 12:34:56.
  TSQLTimeStamp ts = DateTimeToSQLTimeStamp(GetAsDateTime());
  char buf[48];
  switch (DataType()) {
    case ftDate:
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", ts.Year, ts.Month, ts.Day);
      break;
    case ftTime:
      std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", ts.Hour, ts.Minute, ts.Second);
      break;
    default:
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", ts.Year, ts.Month, ts.Day, ts.Hour,
                    ts.Minute, ts.Second);
  }
  return buf;
}

void TDateTimeField::SetAsString(const std::string& v) {
  if (v.empty()) return Clear();
  TSQLTimeStamp ts;
  // A text for ftTime carries no date, so a fixed valid one is filled in; SetAsDateTime drops the
  // day again for that type. Other types overwrite it with the parsed date.
  ts.Year = 1899, ts.Month = 12, ts.Day = 30;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  bool ok;
  if (DataType() == ftTime) {
    // The final %c matches only if something follows the seconds, so "12:30:00x" yields 4 items
    // instead of 3 and is refused.
    ok = std::sscanf(v.c_str(), "%d:%d:%d%c", &h, &mi, &s, &tail) == 3;
  } else {
    int n = std::sscanf(v.c_str(), "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &tail);
    // Three items are a date alone, which leaves the time at midnight; six are a date with a full
    // time. A time without seconds gives five and is refused.
    ok = n == 3 || n == 6;
    ts.Year = static_cast<int16_t>(y), ts.Month = static_cast<uint16_t>(mo),
    ts.Day = static_cast<uint16_t>(d);
  }
  ok = ok && ts.Month >= 1 && ts.Month <= 12 && ts.Day >= 1 && ts.Day <= 31 && h >= 0 && h < 24 && mi >= 0 &&
       mi < 60 && s >= 0 && s < 60;
  if (!ok) InvalidValue(v);
  ts.Hour = static_cast<uint16_t>(h), ts.Minute = static_cast<uint16_t>(mi),
  ts.Second = static_cast<uint16_t>(s);
  SetAsDateTime(SQLTimeStampToDateTime(ts));
}

void TDateTimeField::SetAsVariant(const TDBValue& v) {
  // Text needs the date parser; other kinds are taken as a TDateTime number, with whole days
  // before the point and the time after it.
  if (v.Kind() == vkString) return SetAsString(v.AsString());
  SetAsDateTime(v.AsFloat());
}

// --- Bytes ---------------------------------------------------------------------------------

int32_t TBytesField::GetDataSize() const { return DataType() == ftVarBytes ? Size() + 2 : Size(); }

std::vector<uint8_t> TBytesField::GetAsBytes() const {
  // ftVarBytes starts with a 2-byte length, which GetDataSize includes. ftBytes has no length, so
  // it comes back at full size: 3 bytes written to a field of 5 are read as 5, the last two zero.
  std::vector<uint8_t> buf(static_cast<size_t>(GetDataSize()), 0);
  if (!GetData(buf.data())) return {};
  if (DataType() != ftVarBytes) return buf;
  uint16_t n;
  std::memcpy(&n, buf.data(), 2);
  // A stored length larger than the field is capped, so that the copy below stays inside the
  // buffer.
  n = std::min<uint16_t>(n, static_cast<uint16_t>(Size()));
  return {buf.begin() + 2, buf.begin() + 2 + n};
}

void TBytesField::SetAsBytes(const std::vector<uint8_t>& v) {
  // Bytes that do not fit raise an error, unlike text, which is shortened.
  if (v.size() > static_cast<size_t>(Size()))
    RangeError(std::to_string(v.size()) + " bytes", "0", std::to_string(Size()));
  std::vector<uint8_t> buf(static_cast<size_t>(GetDataSize()), 0);
  if (DataType() == ftVarBytes) {
    uint16_t n = static_cast<uint16_t>(v.size());
    std::memcpy(buf.data(), &n, 2);
    std::copy(v.begin(), v.end(), buf.begin() + 2);
  } else {
    std::copy(v.begin(), v.end(), buf.begin());
  }
  SetData(buf.data());
}

std::string TBytesField::GetAsString() const {
  std::vector<uint8_t> b = GetAsBytes();
  return {b.begin(), b.end()};
}
void TBytesField::SetAsString(const std::string& v) { SetAsBytes({v.begin(), v.end()}); }

// --- BLOBs -----------------------------------------------------------------------------------

std::vector<uint8_t> TBlobField::GetAsBytes() const {
  if (DataSet() == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {FieldName});
  // The bytes come from a stream of the dataset and not from GetData. The result is cut to what
  // Read returned, in case that is less than the size announced.
  auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), bmRead);
  std::vector<uint8_t> out(static_cast<size_t>(stream->GetSize()));
  int64_t n = out.empty() ? 0 : stream->Read(out.data(), static_cast<int64_t>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

namespace {
// Replaces a BLOB field's value with the bytes given.
void WriteBlob(TBlobField& field, const void* data, size_t size) {
  // Both setters end here. BLOB writes do not pass through SetData, so a rule added there does not
  // reach them.
  if (field.DataSet() == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {field.FieldName});
  field.DataSet()->WriteBlobBytes(field, data, size);
}
}  // namespace

void TBlobField::SetAsBytes(const std::vector<uint8_t>& v) { WriteBlob(*this, v.data(), v.size()); }

std::string TBlobField::GetAsString() const {
  std::vector<uint8_t> b = GetAsBytes();
  return {b.begin(), b.end()};
}
// Written from the text itself: a memo of a topic's reply is a kilobyte or more, and a byte
// copy into a vector first cost as much as storing it.
void TBlobField::SetAsString(const std::string& v) { WriteBlob(*this, v.data(), v.size()); }
// Passes bytes and not text, so Assign copies binary content, zero bytes included, unchanged.
TDBValue TBlobField::GetAsVariant() const { return TDBValue::Bytes(GetAsBytes()); }
void TBlobField::SetAsVariant(const TDBValue& v) { SetAsBytes(v.AsBytes()); }

// --- Field classes ------------------------------------------------------------------------------

std::unique_ptr<TField> CreateFieldForType(TFieldType type, int32_t size) {
  // The size matters only to the text and byte classes; the others get their width from the type.
  // A type without a case raises, so a new type has to be added here as well as to the name table
  // below.
  switch (type) {
    case ftString:
    case ftFixedChar:
      return std::make_unique<TStringField>(size, type);
    case ftWideString:
      return std::make_unique<TWideStringField>(size);
    case ftSmallint:
      return std::make_unique<TSmallintField>();
    case ftInteger:
      return std::make_unique<TIntegerField>();
    case ftWord:
      return std::make_unique<TWordField>();
    case ftAutoInc:
      return std::make_unique<TAutoIncField>();
    case ftLargeint:
      return std::make_unique<TLargeintField>();
    case ftFloat:
      return std::make_unique<TFloatField>();
    case ftCurrency:
      return std::make_unique<TCurrencyField>();
    case ftBoolean:
      return std::make_unique<TBooleanField>();
    case ftDate:
      return std::make_unique<TDateField>();
    case ftTime:
      return std::make_unique<TTimeField>();
    case ftDateTime:
      return std::make_unique<TDateTimeField>();
    case ftTimeStamp:
      return std::make_unique<TSQLTimeStampField>();
    case ftBytes:
      return std::make_unique<TBytesField>(size);
    case ftVarBytes:
      return std::make_unique<TVarBytesField>(size);
    case ftMemo:
    case ftFmtMemo:
      return std::make_unique<TMemoField>(type);
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      return std::make_unique<TBlobField>(type);
    default:
      DatabaseErrorFmt("Field type %s not supported", {FieldTypeName(type)});
  }
}

const char* FieldTypeName(TFieldType type) {
  // Indexed by the numeric value of TFieldType, so the order must follow the enumeration exactly.
  // A value past the end yields "Unknown".
  static const char* const names[] = {
      "Unknown",     "String",    "Smallint",  "Integer",    "Word",     "Boolean",    "Float",
      "Currency",    "BCD",       "Date",      "Time",       "DateTime", "Bytes",      "VarBytes",
      "AutoInc",     "Blob",      "Memo",      "Graphic",    "FmtMemo",  "ParadoxOle", "DBaseOle",
      "TypedBinary", "Cursor",    "FixedChar", "WideString", "Largeint", "ADT",        "Array",
      "Reference",   "DataSet",   "OraBlob",   "OraClob",    "Variant",  "Interface",  "IDispatch",
      "Guid",        "TimeStamp", "FMTBcd"};
  return type < sizeof(names) / sizeof(names[0]) ? names[type] : "Unknown";
}

// --- TFields ---------------------------------------------------------------------------------------

TField& TFields::operator[](int32_t i) const {
  // A bad index raises here, unlike IndexOf and FindField, which report a miss through their
  // result.
  if (i < 0 || i >= Count()) DatabaseError(SFieldIndexError, dataset_ != nullptr ? dataset_->Name : "");
  return *items_[static_cast<size_t>(i)];
}

TField* TFields::Add(std::unique_ptr<TField> field, int32_t at) {
  // Names must be unique within the list. On a duplicate the field passed in is destroyed, since
  // this method already owns it.
  if (FindField(field->FieldName) != nullptr)
    DatabaseErrorFmt(SDuplicateFieldName, {field->FieldName}, dataset_ != nullptr ? dataset_->Name : "");
  // Only the dataset is filled in; the number and offset the field already carries are kept.
  field->Bind(dataset_, field->FieldNo(), field->Offset());
  // The list owns the field from here on. The returned pointer stays valid when the vector grows,
  // because only the owning pointers move, and lasts until the field is removed.
  TField* f = field.get();
  // A negative or too large position appends; a position equal to Count() also puts the field
  // last.
  if (at < 0 || at > Count())
    items_.push_back(std::move(field));
  else
    items_.insert(items_.begin() + at, std::move(field));
  return f;
}

void TFields::Remove(TField* field) {
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (it->get() == field) {
      // Erasing destroys the field, so the caller's pointer is dead afterwards. The loop must stop
      // here because the iterator is no longer valid. A field that is not in the list is ignored.
      items_.erase(it);
      return;
    }
}

int32_t TFields::IndexOf(const TField* field) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == field) return static_cast<int32_t>(i);
  return -1;
}

TField* TFields::FindField(std::string_view name) const {
  int32_t i = IndexOfName(items_, name, [](const TField& f) -> const std::string& { return f.FieldName; });
  return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

TField& TFields::FieldByName(std::string_view name) const {
  // For callers that need the field to exist: a missing name raises, where FindField returns null.
  TField* f = FindField(name);
  if (f == nullptr)
    DatabaseErrorFmt(SFieldNotFound, {std::string(name)}, dataset_ != nullptr ? dataset_->Name : "");
  return *f;
}

TField* TFields::FieldByNumber(int32_t fieldNo) const {
  // Searches by the number given in Bind, which need not match the position in the list. The first
  // match wins.
  for (const auto& f : items_)
    if (f->FieldNo() == fieldNo) return f.get();
  return nullptr;
}

}  // namespace db
