// Fields: the dataset's typed view of one column of the current record, with
// the As* accessors, null handling, validation and change events, and the
// field list of a dataset. Values live in the dataset's record buffers; a
// field reads and writes them through its dataset. One thread at a time (the
// dataset's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/DBTypes.h"
#include "platform/dataset/DBValue.h"

namespace db {

class TDataSet;

// Date-time numbers of the framework's record formats.
// Milliseconds since 1 January of year 1 (as day 1) of a day-count date-time.
double DateTimeToMSecs(TDateTime value);
TDateTime MSecsToDateTime(double msecs);
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts);

class TField {
 public:
  TField(TFieldType dataType, int32_t size);
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  std::string FieldName;
  std::string DisplayLabel;
  TFieldKind FieldKind = fkData;
  bool Required = false;
  bool ReadOnly = false;
  // Lookup fields: the value of LookupResultField of the LookupDataSet record
  // whose LookupKeyFields equal this dataset's KeyFields.
  TDataSet* LookupDataSet = nullptr;
  std::string KeyFields, LookupKeyFields, LookupResultField;
  // Called with the new value (nullptr: null) before it is stored; raising vetoes.
  std::function<void(TField&, const void* buffer)> OnValidate;
  std::function<void(TField&)> OnChange;

  TFieldType DataType() const { return data_type_; }
  int32_t Size() const { return size_; }
  int32_t FieldNo() const { return field_no_; }  // 1-based for data fields, else -1
  int32_t Offset() const { return offset_; }     // in the calculated-field area
  TDataSet* DataSet() const { return dataset_; }
  std::string DisplayName() const { return DisplayLabel.empty() ? FieldName : DisplayLabel; }
  bool IsBlob() const;
  // Bytes of the field's value in a record buffer, in the framework's format.
  virtual int32_t GetDataSize() const;

  // Reads the value into `buffer` (may be nullptr to test only); true when not null.
  bool GetData(void* buffer) const;
  // Writes a value in the framework's format; nullptr makes the field null.
  void SetData(const void* buffer);
  bool IsNull() const { return !GetData(nullptr); }
  void Clear() { SetData(nullptr); }
  // Copies the value (or null) of another field.
  void Assign(const TField& source);

  std::string AsString() const { return GetAsString(); }
  void AsString(const std::string& v) { SetAsString(v); }
  int32_t AsInteger() const;
  void AsInteger(int32_t v) { SetAsLargeInt(v); }
  int64_t AsLargeInt() const { return GetAsLargeInt(); }
  void AsLargeInt(int64_t v) { SetAsLargeInt(v); }
  double AsFloat() const { return GetAsFloat(); }
  void AsFloat(double v) { SetAsFloat(v); }
  bool AsBoolean() const { return GetAsBoolean(); }
  void AsBoolean(bool v) { SetAsBoolean(v); }
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  void AsDateTime(TDateTime v) { SetAsDateTime(v); }
  std::vector<uint8_t> AsBytes() const { return GetAsBytes(); }
  void AsBytes(const std::vector<uint8_t>& v) { SetAsBytes(v); }
  TDBValue Value() const { return IsNull() ? TDBValue() : GetAsVariant(); }
  void Value(const TDBValue& v);

  // Called by the dataset.
  void Bind(TDataSet* dataset, int32_t fieldNo, int32_t offset);
  void Validate(const void* buffer);
  void Change();

 protected:
  virtual std::string GetAsString() const;
  virtual void SetAsString(const std::string& v);
  virtual int64_t GetAsLargeInt() const;
  virtual void SetAsLargeInt(int64_t v);
  virtual double GetAsFloat() const;
  virtual void SetAsFloat(double v);
  virtual bool GetAsBoolean() const;
  virtual void SetAsBoolean(bool v);
  virtual TDateTime GetAsDateTime() const;
  virtual void SetAsDateTime(TDateTime v);
  virtual std::vector<uint8_t> GetAsBytes() const;
  virtual void SetAsBytes(const std::vector<uint8_t>& v);
  virtual TDBValue GetAsVariant() const = 0;
  virtual void SetAsVariant(const TDBValue& v) = 0;

  [[noreturn]] void AccessError(const char* typeName) const;
  [[noreturn]] void InvalidValue(const std::string& text) const;
  [[noreturn]] void RangeError(const std::string& value, const std::string& min,
                               const std::string& max) const;

 private:
  TFieldType data_type_;
  int32_t size_;
  int32_t field_no_ = -1;
  int32_t offset_ = 0;
  TDataSet* dataset_ = nullptr;
  bool validating_ = false;
};

// Text of at most Size bytes, stored NUL-terminated (Size + 1 bytes).
class TStringField : public TField {
 public:
  explicit TStringField(int32_t size, TFieldType type = ftString) : TField(type, size) {}
  int32_t GetDataSize() const override { return Size() + 1; }

 protected:
  std::string GetAsString() const override;
  void SetAsString(const std::string& v) override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  bool GetAsBoolean() const override;
  void SetAsLargeInt(int64_t v) override { SetAsString(std::to_string(v)); }
  void SetAsFloat(double v) override { SetAsString(TDBValue::Float(v).AsString()); }
  void SetAsBoolean(bool v) override { SetAsString(v ? "True" : "False"); }
  TDBValue GetAsVariant() const override { return TDBValue::String(GetAsString()); }
  void SetAsVariant(const TDBValue& v) override { SetAsString(v.AsString()); }
};

// UTF-16 text of at most Size characters, stored NUL-terminated ((Size + 1) * 2 bytes).
// The accessors take and give UTF-8.
class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(int32_t size) : TStringField(size, ftWideString) {}
  int32_t GetDataSize() const override { return (Size() + 1) * 2; }

 protected:
  std::string GetAsString() const override;
  void SetAsString(const std::string& v) override;
};

// Integers of 16, 32 or 64 bits. Writing a value outside [MinValue, MaxValue]
// (by default the range of the stored type) raises a range error instead of
// truncating; reading widens with the type's sign.
class TIntegerField : public TField {
 public:
  explicit TIntegerField(TFieldType type = ftInteger);
  int32_t GetDataSize() const override;
  int64_t MinValue, MaxValue;

 protected:
  int64_t GetAsLargeInt() const override;
  void SetAsLargeInt(int64_t v) override;
  std::string GetAsString() const override;
  void SetAsString(const std::string& v) override;
  double GetAsFloat() const override { return static_cast<double>(GetAsLargeInt()); }
  void SetAsFloat(double v) override;
  bool GetAsBoolean() const override { return GetAsLargeInt() != 0; }
  void SetAsBoolean(bool v) override { SetAsLargeInt(v ? 1 : 0); }
  TDBValue GetAsVariant() const override { return TDBValue::Integer(GetAsLargeInt()); }
  void SetAsVariant(const TDBValue& v) override;

 private:
  // The value, widened; false (leaving `out`) for NULL or no record.
  bool ReadLargeInt(int64_t& out) const;
};

class TSmallintField : public TIntegerField {
 public:
  TSmallintField() : TIntegerField(ftSmallint) {}
};
class TWordField : public TIntegerField {
 public:
  TWordField() : TIntegerField(ftWord) {}
};
class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField() : TIntegerField(ftAutoInc) {}
};
class TLargeintField : public TIntegerField {
 public:
  TLargeintField() : TIntegerField(ftLargeint) {}
};

class TFloatField : public TField {
 public:
  explicit TFloatField(TFieldType type = ftFloat) : TField(type, 0) {}
  int32_t GetDataSize() const override { return 8; }

 protected:
  double GetAsFloat() const override;
  void SetAsFloat(double v) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeInt(int64_t v) override { SetAsFloat(static_cast<double>(v)); }
  std::string GetAsString() const override;
  void SetAsString(const std::string& v) override;
  TDBValue GetAsVariant() const override { return TDBValue::Float(GetAsFloat()); }
  void SetAsVariant(const TDBValue& v) override { SetAsFloat(v.AsFloat()); }
};

class TCurrencyField : public TFloatField {
 public:
  TCurrencyField() : TFloatField(ftCurrency) {}
};

// Stored as a 16-bit flag, 0 False.
class TBooleanField : public TField {
 public:
  TBooleanField() : TField(ftBoolean, 0) {}
  int32_t GetDataSize() const override { return 2; }

 protected:
  bool GetAsBoolean() const override;
  void SetAsBoolean(bool v) override;
  int64_t GetAsLargeInt() const override { return GetAsBoolean() ? 1 : 0; }
  void SetAsLargeInt(int64_t v) override { SetAsBoolean(v != 0); }
  std::string GetAsString() const override;
  void SetAsString(const std::string& v) override;
  TDBValue GetAsVariant() const override { return TDBValue::Boolean(GetAsBoolean()); }
  void SetAsVariant(const TDBValue& v) override { SetAsBoolean(v.AsBoolean()); }
};

// ftDate: 32-bit days (day 1 = 1 January of year 1); ftTime: 32-bit
// milliseconds since midnight; ftDateTime: 8-byte float milliseconds since
// day 1; ftTimeStamp: the 16-byte TSQLTimeStamp. Text is ISO form.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TFieldType type = ftDateTime) : TField(type, 0) {}
  int32_t GetDataSize() const override;

 protected:
  TDateTime GetAsDateTime() const override;
  void SetAsDateTime(TDateTime v) override;
  double GetAsFloat() const override { return GetAsDateTime(); }
  void SetAsFloat(double v) override { SetAsDateTime(v); }
  std::string GetAsString() const override;
  void SetAsString(const std::string& v) override;
  TDBValue GetAsVariant() const override { return TDBValue::DateTime(GetAsDateTime()); }
  void SetAsVariant(const TDBValue& v) override;
};
class TDateField : public TDateTimeField {
 public:
  TDateField() : TDateTimeField(ftDate) {}
};
class TTimeField : public TDateTimeField {
 public:
  TTimeField() : TDateTimeField(ftTime) {}
};
class TSQLTimeStampField : public TDateTimeField {
 public:
  TSQLTimeStampField() : TDateTimeField(ftTimeStamp) {}
};

// ftBytes: Size bytes; ftVarBytes: a 16-bit length and up to Size bytes.
class TBytesField : public TField {
 public:
  explicit TBytesField(int32_t size, TFieldType type = ftBytes) : TField(type, size) {}
  int32_t GetDataSize() const override;

 protected:
  std::vector<uint8_t> GetAsBytes() const override;
  void SetAsBytes(const std::vector<uint8_t>& v) override;
  std::string GetAsString() const override;
  void SetAsString(const std::string& v) override;
  TDBValue GetAsVariant() const override { return TDBValue::Bytes(GetAsBytes()); }
  void SetAsVariant(const TDBValue& v) override { SetAsBytes(v.AsBytes()); }
};
class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(int32_t size) : TBytesField(size, ftVarBytes) {}
};

// BLOB and memo fields keep no data in the record buffer: values go through
// the dataset's BLOB stream.
class TBlobField : public TField {
 public:
  explicit TBlobField(TFieldType type = ftBlob) : TField(type, 0) {}
  int32_t GetDataSize() const override { return 0; }

 protected:
  std::vector<uint8_t> GetAsBytes() const override;
  void SetAsBytes(const std::vector<uint8_t>& v) override;
  std::string GetAsString() const override;
  void SetAsString(const std::string& v) override;
  TDBValue GetAsVariant() const override;
  void SetAsVariant(const TDBValue& v) override;
};
class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TFieldType type = ftMemo) : TBlobField(type) {}

 protected:
  TDBValue GetAsVariant() const override { return TDBValue::String(GetAsString()); }
};

// A new field of the class that shows `type`; a type the framework has no
// field for raises "Field type not supported".
std::unique_ptr<TField> CreateFieldForType(TFieldType type, int32_t size);
const char* FieldTypeName(TFieldType type);

// The fields of a dataset, in order; owns them.
class TFields {
 public:
  explicit TFields(TDataSet* dataset) : dataset_(dataset) {}
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TField& operator[](int32_t i) const;
  // Adds at position `at` (-1: at the end); a name already present raises.
  TField* Add(std::unique_ptr<TField> field, int32_t at = -1);
  void Remove(TField* field);
  void Clear() { items_.clear(); }
  int32_t IndexOf(const TField* field) const;
  TField* FindField(std::string_view name) const;
  // Raises "Field '%s' not found" (with the dataset's name) when there is none.
  TField& FieldByName(std::string_view name) const;
  TField* FieldByNumber(int32_t fieldNo) const;

 private:
  TDataSet* dataset_;
  std::vector<std::unique_ptr<TField>> items_;
};

}  // namespace db
