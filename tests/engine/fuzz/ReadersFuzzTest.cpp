// Mutation loops over every reader of stored engine bytes: definitions, typed values, stored
// page sets, bit arrays, BLOB chains and PPM streams. Each starts from streams our own
// writers produce; a mutated stream must load or raise the engine's error, nothing else.
// Each loop runs its own short count by default; `engine_fuzz_tests --iterations N --seed S`
// (or QUELLIN_FUZZ_ITERATIONS / QUELLIN_FUZZ_SEED) runs every loop N times from seed S.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../support/FuzzDriver.h"
#include "../tablehelpers/StreamBytes.h"
#include "engine/foundation/ACRBitsArray.h"
#include "engine/foundation/ACRCompressedBLOBStream.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/foundation/ACRPPM.h"
#include "engine/foundation/ACRVariant.h"
#include "engine/tables/ACRConstraintDefs.h"
#include "engine/tables/ACRFieldDefs.h"
#include "engine/tables/ACRIndexDefs.h"
#include "engine/tables/ACRMemoryPageManager.h"
#include "engine/tables/ACRPage.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRSequenceDefs.h"
#include "engine/tables/ACRTemporaryPageManager.h"

namespace acr::test {
namespace {

using FuzzBytes = quellin::fuzz::Bytes;

// The default count of the definition and value loops.
constexpr uint64_t kIterations = 1500;

// A memory stream holding `b`, positioned at its start.
struct StreamOf : TACRMemoryStream {
  explicit StreamOf(const FuzzBytes& b) {
    if (!b.empty()) Write(b.data(), static_cast<int32_t>(b.size()));
    SetPosition(0);
  }
};

template <class T>
FuzzBytes SavedOf(T& object) {
  TACRMemoryStream s;
  object.SaveToStream(s);
  FuzzBytes out(static_cast<size_t>(s.GetSize()));
  std::memcpy(out.data(), s.Memory(), out.size());
  return out;
}

// Every field type with a default value where one is allowed, in both stream versions; the
// first byte of a seed tells the version (0: 2.0, else 4.97), the rest is the stream.
std::vector<FuzzBytes> FieldDefSeeds() {
  std::vector<FuzzBytes> seeds;
  for (double version : {2.0, 4.97}) {
    TACRFieldDefs defs;
    defs.Version = version;
    int32_t id = 1;
    for (TACRAdvancedFieldType t = aftChar; t <= aftWideMemo; ++t) {
      TACRFieldDef* f = defs.AddDef();
      f->Name = "F" + std::to_string(t);
      f->ObjectID = id++;
      const bool sized = t <= aftWideVarchar || t == aftBytes || t == aftVarBytes;
      f->SetFieldType(t, sized ? 6 : 0);
      if (t == aftInteger) f->DefaultValue.SetAsInteger(42);
      if (t == aftChar) f->DefaultValue.SetAsString("ab");
    }
    FuzzBytes seed{static_cast<uint8_t>(version < kVarcharCompressionVersion ? 0 : 1)};
    const FuzzBytes stream = SavedOf(defs);
    seed.insert(seed.end(), stream.begin(), stream.end());
    seeds.push_back(seed);
  }
  return seeds;
}

// A loaded layout is used as a record buffer user would: every field written and read back.
void UseLayout(TACRFieldDefs& defs) {
  defs.CalcRecordLayout();
  if (defs.GetCount() == 0) return;
  std::vector<uint8_t> buffer(static_cast<size_t>(GetRecordSize(defs)) + 1, 0);
  const char16_t wide[] = u"\u4e2d\u6587\U0001F600wide";
  const char16_t* widePtr = wide;
  const char text[] = "\xe4\xb8\xad\xe6\x96\x87 text";
  uint8_t scratch[64] = {};
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TACRFieldDef& f = *defs.GetItem(i);
    if (f.IsBlob()) continue;
    if (IsStringType(f.AdvancedFieldType)) {
      const bool isWide = f.AdvancedFieldType == aftWideChar || f.AdvancedFieldType == aftWideVarchar;
      SetFieldData(i, defs, isWide ? static_cast<const void*>(&widePtr) : text, buffer.data());
      std::vector<uint8_t> out(static_cast<size_t>(f.MemoryDataSize) + 2);
      GetFieldData(i, defs, isWide ? static_cast<void*>(scratch) : out.data(), buffer.data());
    } else {
      SetFieldDataSized(i, defs, scratch, sizeof scratch, buffer.data());
    }
    if (!f.DefaultValue.IsNull())
      SetFieldDataSized(i, defs, f.DefaultValue.Data(), f.DefaultValue.Size(), buffer.data());
  }
}

TEST(ReaderFuzz, FieldDefinitions) {
  const uint64_t accepted = quellin::fuzz::Loop<EACRException>(
      FieldDefSeeds(),
      [](const FuzzBytes& in) {
        if (in.empty()) return;
        StreamOf s(FuzzBytes(in.begin() + 1, in.end()));
        TACRFieldDefs defs;
        defs.Version = in[0] == 0 ? 2.0 : 4.97;
        defs.LoadFromStream(s);
        UseLayout(defs);
      },
      kIterations);
  EXPECT_GT(accepted, 0u);  // some mutations must get past the first checks
}

TEST(ReaderFuzz, IndexAndSequenceDefinitions) {
  TACRIndexDefs defs;
  for (int i = 0; i < 3; ++i) {
    TACRIndexDef* d = defs.AddDef();
    d->Name = "IX" + std::to_string(i);
    d->ObjectID = i;
    d->Primary = i == 0;
    d->SetColumnCount(i + 1);
    for (int c = 0; c <= i; ++c) d->GetColumn(c)->FieldName = "Col" + std::to_string(c);
  }
  TACRSequenceDef seq;
  seq.Name = "Seq";
  seq.ObjectID = 5;
  const uint64_t accepted = quellin::fuzz::Loop<EACRException>(
      {SavedOf(defs), SavedOf(seq)},
      [](const FuzzBytes& in) {
        {
          StreamOf s(in);
          TACRIndexDefs loaded;
          loaded.LoadFromStream(s);
        }
        StreamOf s(in);
        TACRSequenceDef loaded;
        loaded.LoadFromStream(s);
      },
      kIterations);
  EXPECT_GT(accepted, 0u);  // some mutations must get past the first checks
}

TEST(ReaderFuzz, ConstraintDefinitions) {
  TACRConstraintDefs defs;
  defs.AddNotNull()->Name = "NN";
  TACRConstraintDefCheck* check = defs.AddCheck();
  check->Name = "CK";
  check->MinValue.SetAsInteger(1);
  check->MaxValue.SetAsString("zz");
  TACRConstraintDefPrimary* pk = defs.AddPrimary();
  pk->Name = "PK";
  pk->Columns.resize(2);
  pk->Columns[0].FieldName = "ID";
  pk->Columns[1].FieldName = "Sub";
  defs.AddUnique()->Name = "UQ";
  TACRConstraintDefForeignKey* fk = defs.AddForeignKey();
  fk->Name = "FK";
  fk->LinkName1 = "Folder";
  fk->Columns.resize(1);
  fk->Columns[0].FieldName = "FolderID";
  defs.AddForeignKeyAction()->Name = "FKA";
  const uint64_t accepted = quellin::fuzz::Loop<EACRException>(
      {SavedOf(defs)},
      [](const FuzzBytes& in) {
        StreamOf s(in);
        TACRConstraintDefs loaded;
        loaded.LoadFromStream(s);
      },
      kIterations);
  EXPECT_GT(accepted, 0u);  // some mutations must get past the first checks
}

TEST(ReaderFuzz, TypedValues) {
  std::vector<FuzzBytes> seeds;
  const std::function<void(TACRVariant&)> makers[] = {
      [](TACRVariant& v) { v.SetAsInteger(7); },
      [](TACRVariant& v) { v.SetAsString("\xe4\xb8\xad text"); },
      [](TACRVariant& v) { v.SetAsDouble(2.5); },
      [](TACRVariant& v) { v.SetAsDateTime(45000.5); },
      [](TACRVariant& v) { v.SetAsWideString(u"\u4e2d wide"); },
  };
  for (const auto& make : makers) {
    TACRVariant v;
    make(v);
    seeds.push_back(SavedOf(v));
  }
  const uint64_t accepted = quellin::fuzz::Loop<EACRException>(
      seeds,
      [](const FuzzBytes& in) {
        StreamOf s(in);
        TACRVariant loaded;
        loaded.LoadFromStream(s);
        if (!loaded.IsNull() && !loaded.IsBLOB()) {
          TACRVariant text(bftVarchar);
          text.Assign(loaded, true);
          text.ConvertTo(bftVarchar);
        }
      },
      kIterations);
  EXPECT_GT(accepted, 0u);  // some mutations must get past the first checks
}

TEST(ReaderFuzz, BitArrays) {
  TACRBitsArray bits;
  bits.SetSize(77);
  for (int i = 0; i < 77; i += 3) bits.SetBit(i, true);
  const uint64_t accepted = quellin::fuzz::Loop<EACRException>(
      {SavedOf(bits)},
      [](const FuzzBytes& in) {
        StreamOf s(in);
        TACRBitsArray loaded;
        loaded.LoadFromStream(s);
        int32_t at = 0;
        if (loaded.FindBit(true, at)) loaded.SetBit(at, false);
      },
      kIterations);
  EXPECT_GT(accepted, 0u);  // some mutations must get past the first checks
}

template <class Store>
void UseStore(Store& store) {
  // A loaded store must serve a page, take a new one and give both back.
  TACRPage* added = store.AddPage(1);
  added->GetData()[0] = 1;
  const int32_t no = added->PageNo;
  store.ReleasePage(added);
  store.CommitSessionPages(1);
  TACRPage* read = store.GetPage(1, no);
  store.ReleasePage(read);
  store.FreePage(1, no);
  store.CommitSessionPages(1);
}

class SmallTempStore : public TACRTemporaryPageManager {
 public:
  SmallTempStore() { MemoryPageLimit = 2; }
};

// The stream of a store holding `pages` committed pages; the store is emptied afterwards.
template <class Store>
FuzzBytes SavedWithPages(Store& store, int pages) {
  for (int i = 0; i < pages; ++i) store.ReleasePage(store.AddPage(1));
  store.CommitSessionPages(1);
  FuzzBytes saved = SavedOf(store);
  for (int i = 0; i < pages; ++i) store.FreePage(1, i);
  store.CommitSessionPages(1);
  return saved;
}

TEST(ReaderFuzz, StoredPageSets) {
  TACRMemoryPageManager memoryStore;
  SmallTempStore tempStore;  // four pages: two in memory, two spilled
  const std::vector<FuzzBytes> seeds = {SavedWithPages(memoryStore, 3), SavedWithPages(tempStore, 4)};
  const uint64_t accepted = quellin::fuzz::Loop<EACRException>(
      seeds,
      [](const FuzzBytes& in) {
        {
          StreamOf s(in);
          TACRMemoryPageManager store;
          store.LoadFromStream(s);
          UseStore(store);
        }
        StreamOf s(in);
        SmallTempStore store;
        store.LoadFromStream(s);
        UseStore(store);
      },
      400);
  EXPECT_GT(accepted, 0u);  // some mutations must get past the first checks
}

TEST(ReaderFuzz, PPMStreams) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "forum topic " + std::to_string(i * 7) + " \xe4\xb8\xad ";
  std::vector<uint8_t> packed(static_cast<size_t>(PPMCompressBound(static_cast<int32_t>(text.size()))));
  int32_t n = PPMCompress(text.data(), static_cast<int32_t>(text.size()), packed.data(),
                          static_cast<int32_t>(packed.size()), 1, 4);
  ASSERT_GT(n, 0);
  packed.resize(static_cast<size_t>(n));
  const uint64_t accepted = quellin::fuzz::Loop<EACRException>(
      {packed},
      [&](const FuzzBytes& in) {
        std::vector<uint8_t> out;
        PPMDecompressTo(in.data(), static_cast<int32_t>(in.size()), out, static_cast<int32_t>(text.size()));
      },
      200);
  EXPECT_GT(accepted, 0u);  // some mutations must get past the first checks
}

// The BLOB chain and its descriptor both come from a stored record: both are mutated.
TEST(ReaderFuzz, BLOBChains) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += "reply " + std::to_string(i) + " ";
  std::vector<FuzzBytes> seeds;
  for (uint8_t alg : {caNone, caZLIB, caBZIP, caPPM}) {
    TACRMemoryStream base;
    TACRBLOBDescriptor d;
    d.Algorithm = alg;
    d.Mode = 2;
    d.BlockSize = 1024;
    d.StartPosition = 0;
    {
      TACRCompressedBLOBStream s(base, false, true, d);
      s.Write(data.data(), static_cast<int32_t>(data.size()));
      d = s.Descriptor();
    }
    Bytes seed;  // descriptor first, then the chain
    seed.i32(d.BlockSize)
        .i64(d.BlockCount)
        .i64(d.UncompressedSize)
        .i64(d.StartPosition)
        .u8(d.Algorithm)
        .u8(d.Mode);
    FuzzBytes chain(static_cast<size_t>(base.GetSize()));
    std::memcpy(chain.data(), base.Memory(), chain.size());
    seed.v.insert(seed.v.end(), chain.begin(), chain.end());
    seeds.push_back(seed.v);
  }
  constexpr size_t kDescriptorSize = 4 + 8 + 8 + 8 + 2;
  const uint64_t accepted = quellin::fuzz::Loop<EACRException>(
      seeds,
      [&](const FuzzBytes& in) {
        if (in.size() < kDescriptorSize) return;
        TACRBLOBDescriptor d;
        std::memcpy(&d.BlockSize, in.data(), 4);
        std::memcpy(&d.BlockCount, in.data() + 4, 8);
        std::memcpy(&d.UncompressedSize, in.data() + 12, 8);
        std::memcpy(&d.StartPosition, in.data() + 20, 8);
        d.Algorithm = in[28];
        d.Mode = in[29];
        for (bool repair : {false, true}) {
          TACRMemoryStream base;
          if (in.size() > kDescriptorSize)
            base.Write(in.data() + kDescriptorSize, static_cast<int32_t>(in.size() - kDescriptorSize));
          TACRCompressedBLOBStream s(base, repair, false, d);
          std::vector<uint8_t> out(4096);
          s.Seek(0, soFromBeginning);
          while (s.Read(out.data(), static_cast<int32_t>(out.size())) > 0) {
          }
          s.Seek(s.GetSize() + 100, soFromBeginning);
          s.Seek(-1, soFromEnd);
        }
      },
      600);
  EXPECT_GT(accepted, 0u);  // some mutations must get past the first checks
}

}  // namespace
}  // namespace acr::test
