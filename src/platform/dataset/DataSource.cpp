/*
 * Carries a dataset's events and state changes to the links attached to a source. NotifyDataEvent
 * receives an event, refreshes the cached state if needed, hands the event to the links and then
 * calls the source's own handlers; a link turns it into a virtual hook. Source and dataset hold
 * raw pointers to each other, as do source and link, so both sides must change together. A source
 * has to refresh its state before its links do, because they read it from the source.
 */
#include "platform/dataset/DataSource.h"

#include <algorithm>

#include "platform/dataset/DBConsts.h"
#include "platform/dataset/DBError.h"
#include "platform/dataset/DataSet.h"

namespace db {

// --- TDataSource -------------------------------------------------------------------

// The links and the dataset are let go without resizing the dataset's window:
// a resize may post a pending edit, which must not raise from a destructor.
TDataSource::~TDataSource() {
  while (!links_.empty()) {
    // The link is popped and unhooked before its hooks run, so UpdateState finds no source and
    // turns it inactive, and a hook that changes links_ cannot upset the loop.
    TDataLink* link = links_.back();
    links_.pop_back();
    link->source_ = nullptr;
    link->UpdateState();
  }
  if (dataset_ != nullptr) {
    auto& s = dataset_->sources_;
    s.erase(std::remove(s.begin(), s.end(), this), s.end());
    dataset_ = nullptr;
  }
  UpdateState();
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  // Tested before anything changes, so a refused dataset leaves the old connection intact.
  if (dataset != nullptr && dataset->IsLinkedTo(this)) DatabaseError(SCircularDataLink, dataset->Name);
  if (dataset_ != nullptr) {
    auto& s = dataset_->sources_;
    s.erase(std::remove(s.begin(), s.end(), this), s.end());
  }
  TDataSet* old = dataset_;
  dataset_ = dataset;
  if (dataset_ != nullptr) dataset_->sources_.push_back(this);
  if (old != nullptr) old->UpdateBufferCount();
  if (dataset_ != nullptr) dataset_->UpdateBufferCount();
  UpdateState();
  // A hook may add or remove links, which would invalidate iterators into links_, so the loop runs
  // over a copy.
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  enabled_ = value;
  UpdateState();
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->UpdateState();
}

void TDataSource::UpdateState() {
  // A disabled source reports dsInactive even while its dataset is open, which is how
  // SetEnabled(false) silences the links.
  TDataSetState s = enabled_ && dataset_ != nullptr ? dataset_->State() : dsInactive;
  if (s == state_) return;
  state_ = s;
  if (OnStateChange) OnStateChange(*this);
}

void TDataSource::NotifyDataEvent(TDataEvent event, TField* field) {
  if (event == deUpdateState) UpdateState();
  // deUpdateState still passes when the source is inactive, since it is the event that tells the
  // links to turn inactive.
  if (state_ == dsInactive && event != deUpdateState) return;
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->DataEvent(event, field);
  switch (event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
      if (OnDataChange)
        OnDataChange(*this, event == deFieldChange || event == deRecordChange ? field : nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TDataSource::AddLink(TDataLink* link) { links_.push_back(link); }
void TDataSource::RemoveLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

// --- TDataLink ------------------------------------------------------------------------

TDataLink::~TDataLink() {
  if (source_ != nullptr) source_->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  // A detail may not follow a chain of masters that leads back to itself.
  if (auto* detail = dynamic_cast<TDetailDataLink*>(this); detail != nullptr && source != nullptr) {
    TDataSet* self = detail->GetDetailDataSet();
    // Climbs from master to master until one has no source. If B follows A and A is now to follow
    // B, the walk goes B, then A, and raises before the link is touched.
    for (TDataSet* ds = source->DataSet(); self != nullptr && ds != nullptr;) {
      if (ds == self) DatabaseError(SCircularDataLink, self->Name);
      TDataSource* up = ds->GetDataSource();
      ds = up != nullptr ? up->DataSet() : nullptr;
    }
  }
  // DataSet() is looked up through source_, so the old dataset must be fetched before source_
  // changes.
  TDataSet* old = DataSet();
  if (source_ != nullptr) source_->RemoveLink(this);
  source_ = source;
  if (source_ != nullptr) source_->AddLink(this);
  if (old != nullptr && buffer_count_ > 1) old->UpdateBufferCount();
  if (DataSet() != nullptr) DataSet()->UpdateBufferCount();
  UpdateState();
}

void TDataLink::SetBufferCount(int32_t value) {
  value = std::max(value, 1);
  if (value == buffer_count_) return;
  buffer_count_ = value;
  if (DataSet() != nullptr) DataSet()->UpdateBufferCount();
}

TDataSet* TDataLink::DataSet() const { return source_ != nullptr ? source_->DataSet() : nullptr; }

void TDataLink::UpdateState() {
  bool active = source_ != nullptr && source_->State() != dsInactive;
  if (active != active_) {
    active_ = active;
    ActiveChanged();
  }
  // Reads active_ and not the local value, because ActiveChanged may have detached the link and
  // left source_ null.
  bool editing =
      active_ && (source_->State() == dsEdit || source_->State() == dsInsert || source_->State() == dsSetKey);
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

void TDataLink::DataEvent(TDataEvent event, TField* field) {
  if (event == deUpdateState) return UpdateState();
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      RecordChanged(field);
      break;
    case deDataSetChange:
      DataSetChanged();
      break;
    case deDataSetScroll:
      DataSetScrolled();
      break;
    case deLayoutChange:
      LayoutChanged();
      break;
    case deUpdateRecord:
      UpdateData();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    default:
      break;
  }
}

// --- TMasterDataLink ---------------------------------------------------------------------

void TMasterDataLink::SetFieldNames(const std::string& names) {
  if (names == field_names_) return;
  field_names_ = names;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // The list holds raw pointers to the master's fields, so it is emptied first and rebuilt on each
  // change of activity or layout. If a name cannot be resolved it stays empty and neither callback
  // runs.
  fields_.clear();
  if (Active() && !field_names_.empty()) {
    try {
      fields_ = DataSet()->GetFieldList(field_names_);
    } catch (...) {
      fields_.clear();
      throw;
    }
  }
  if (detail_ == nullptr || !detail_->Active()) return;
  if (Active() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (fields_.empty() || detail_ == nullptr || !detail_->Active() || !OnMasterChange) return;
  // A null field means the whole record may have changed, as after a scroll. With the names "A;B",
  // a change to field C is ignored.
  if (field == nullptr || std::find(fields_.begin(), fields_.end(), field) != fields_.end()) OnMasterChange();
}

}  // namespace db
