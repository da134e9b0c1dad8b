// The undo history: records, groups, the 100-group limit, and the reading of
// the newest group in the order its records were added.
#include "markups/editor/undo_manager.h"

#include "markups/archive/markup_archive.h"

namespace {
MarkupSerializable* make_undo_obj() {
    return new CUndoObj();
}
// Not among the classes an archive may create: the history is never read from a file.
const MarkupRuntimeClass kUndoObjClass = {"CUndoObj", 0, MarkupClassId::UndoObj, &make_undo_obj, false};

std::unique_ptr<CMarkupObj> as_markup(std::unique_ptr<MarkupSerializable> o) {
    if (!o) return nullptr;
    return std::unique_ptr<CMarkupObj>(static_cast<CMarkupObj*>(o.release()));
}
}  // namespace

// ---- records ----

CUndoObj::~CUndoObj() {
    if (held_) delete object_;
}

std::unique_ptr<CUndoObj> CUndoObj::CreateObject() {
    return std::make_unique<CUndoObj>();
}

std::unique_ptr<CMarkupObj> CUndoObj::TakeHeld() {
    if (!held_) return nullptr;
    held_ = false;
    return std::unique_ptr<CMarkupObj>(object_);
}

const MarkupRuntimeClass* CUndoObj::GetRuntimeClass() const {
    return &kUndoObjClass;
}

void CUndoObj::Serialize(MarkupArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteI32(kind);
        ar.WriteObject(kind == kChanged ? clone.get() : nullptr);
        ar.WriteObject(kind == kAdded || kind == kChanged ? object_ : nullptr);
        return;
    }
    kind = ar.ReadI32();
    clone = as_markup(ar.ReadObject(MarkupArchive::Expect::ListElement));
    std::unique_ptr<CMarkupObj> read = as_markup(ar.ReadObject(MarkupArchive::Expect::ListElement));
    if (held_) delete object_;
    object_ = read.release();
    held_ = object_ != nullptr;
}

// ---- the history ----

CUndoManager::~CUndoManager() = default;

CUndoObj* CUndoManager::AddRecord(std::int32_t kind, std::int32_t data, CMarkupObj* object,
                                  std::unique_ptr<MarkupViewRecord> view) {
    auto record = std::make_unique<CUndoObj>();
    record->kind = kind;
    if (kind == CUndoObj::kAdded || kind == CUndoObj::kDeleted || kind == CUndoObj::kChanged)
        record->object_ = object;
    if (kind == CUndoObj::kChanged && object) record->clone = object->Clone();
    if (kind == CUndoObj::kDeleted) record->position = data;
    if (kind == CUndoObj::kView) record->view = view ? std::move(view) : std::make_unique<MarkupViewRecord>();
    CUndoObj* raw = record.get();
    // The first record of a group goes to the end; each later one just before
    // the one added before it, so that the group read backwards from the end
    // meets its records in the order they were added.
    if (open_size_ == 0)
        insert_pos_ = records_.insert(records_.end(), std::move(record));
    else
        insert_pos_ = records_.insert(insert_pos_, std::move(record));
    ++open_size_;
    return raw;
}

std::unique_ptr<CMarkupObj> CUndoManager::Hold(std::unique_ptr<CMarkupObj> markup) {
    if (!markup) return nullptr;
    for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
        CUndoObj& r = **it;
        if (r.kind == CUndoObj::kDeleted && r.object_ == markup.get() && !r.held_) {
            r.held_ = true;
            r.object_ = markup.release();
            return nullptr;
        }
    }
    return markup;
}

void CUndoManager::CloseGroup() {
    if (open_size_ == 0) return;
    group_sizes_.push_back(open_size_);
    ++group_count_;
    open_size_ = 0;
}

void CUndoManager::CheckPoint() {
    CloseGroup();
    while (group_count_ > kMaxGroups) {
        const int n = group_sizes_.front();
        group_sizes_.pop_front();
        for (int i = 0; i < n && !records_.empty(); ++i) records_.pop_front();
        --group_count_;
    }
}

int CUndoManager::BeginUndo() {
    // Closing the open group may make it the 101st: the limit holds here too.
    CheckPoint();
    if (group_count_ == 0 || records_.empty()) {
        read_left_ = 0;
        return 0;
    }
    read_pos_ = std::prev(records_.end());
    read_left_ = group_sizes_.back();
    return read_left_;
}

CUndoObj* CUndoManager::PopRecord(std::int32_t* kind, std::int32_t* data) {
    if (read_left_ <= 0) return nullptr;
    CUndoObj* r = read_pos_->get();
    if (kind) *kind = r->kind;
    if (data) *data = r->position;
    if (--read_left_ > 0) --read_pos_;
    return r;
}

void CUndoManager::DropNewestGroup() {
    if (group_count_ == 0) return;
    const int n = group_sizes_.back();
    group_sizes_.pop_back();
    for (int i = 0; i < n && !records_.empty(); ++i) records_.pop_back();
    --group_count_;
    read_left_ = 0;
}

void CUndoManager::DropMarkupRecords() {
    DropRecordsIf([](const CUndoObj& r) { return r.kind != CUndoObj::kView; });
}

void CUndoManager::DropRecordsOf(const CMarkupObj* markup) {
    if (!markup) return;
    DropRecordsIf([markup](const CUndoObj& r) { return r.kind != CUndoObj::kView && r.object_ == markup; });
}

void CUndoManager::DropRecordsIf(const std::function<bool(const CUndoObj&)>& drop) {
    read_left_ = 0;
    auto dropped = [&drop](const std::unique_ptr<CUndoObj>& r) { return drop(*r); };
    std::deque<int> sizes;
    auto it = records_.begin();
    for (int n : group_sizes_) {
        int kept = 0;
        for (int i = 0; i < n && it != records_.end(); ++i) {
            if (dropped(*it)) {
                it = records_.erase(it);
            } else {
                ++it;
                ++kept;
            }
        }
        if (kept > 0) sizes.push_back(kept);
    }
    int open_kept = 0;
    while (it != records_.end()) {
        if (dropped(*it)) {
            it = records_.erase(it);
        } else {
            ++it;
            ++open_kept;
        }
    }
    group_sizes_ = std::move(sizes);
    group_count_ = static_cast<int>(group_sizes_.size());
    open_size_ = open_kept;
    // The open group's newest record now lies first among its records.
    if (open_size_ > 0) insert_pos_ = std::prev(records_.end(), open_size_);
}
