// The undo history of one viewer control: groups of records, one group per
// user action, holding the markups the editor added, deleted or changed and
// the control's view changes, so that one Undo steps back through both in
// the order they happened. The editor's `CMarkupTool::Undo` applies a group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>

#include "markups/markup_host.h"
#include "markups/objects/markup_obj.h"

// One record: what was added (1), deleted (2), changed (3), or a view change (4).
class CUndoObj : public MarkupSerializable {
public:
    enum : std::int32_t { kAdded = 1, kDeleted = 2, kChanged = 3, kView = 4 };

    CUndoObj() = default;
    CUndoObj(const CUndoObj&) = delete;
    CUndoObj& operator=(const CUndoObj&) = delete;
    // Frees the clone, the view record and a markup the record holds off the list.
    ~CUndoObj() override;

    // Dynamic creation: kind unset, no data, no object.
    static std::unique_ptr<CUndoObj> CreateObject();
    const MarkupRuntimeClass* GetRuntimeClass() const override;
    // The kind, then the data and the object as archived objects; only records
    // whose data and object are markups (kinds 1 and 3) can be archived. A
    // loaded record owns the markups it read.
    void Serialize(MarkupArchive& ar) override;

    // The markup of kinds 1 to 3.
    CMarkupObj* Object() const { return object_; }
    // Kind 2: whether the record holds its markup (off the list) and frees it
    // when it goes; TakeHeld gives the markup back, to be put in the list.
    bool Held() const { return held_; }
    std::unique_ptr<CMarkupObj> TakeHeld();

    std::int32_t kind = 0;
    std::int32_t position = 0;               // kind 2: the markup's 0-based place in the list
    std::unique_ptr<CMarkupObj> clone;       // kind 3: the markup as it was
    std::unique_ptr<MarkupViewRecord> view;  // kind 4

private:
    friend class CUndoManager;
    CMarkupObj* object_ = nullptr;  // kinds 1 to 3; owned only while held_
    bool held_ = false;
};

class CUndoManager {
public:
    static constexpr int kMaxGroups = 100;

    CUndoManager() = default;
    CUndoManager(const CUndoManager&) = delete;
    CUndoManager& operator=(const CUndoManager&) = delete;
    // Deletes every record (and what each record holds).
    virtual ~CUndoManager();

    // Adds a record to the open group. Kind 3 keeps a clone of `object`
    // (`data` is ignored); kind 2 keeps `data` as the position and holds the
    // markup once it is taken off the list (Hold); kind 4 takes `view`.
    // Answers the new record.
    CUndoObj* AddRecord(std::int32_t kind, std::int32_t data, CMarkupObj* object,
                        std::unique_ptr<MarkupViewRecord> view = nullptr);
    // A markup taken off the list: the newest deleted-record that names it and
    // holds nothing yet takes it (null answer); else the caller keeps it.
    std::unique_ptr<CMarkupObj> Hold(std::unique_ptr<CMarkupObj> markup);
    // Closes the open group (when it has records).
    void CloseGroup();
    // Starts an action: closes the open group and keeps the 100 newest groups.
    void CheckPoint();
    // Closes the open group (keeping the 100 newest); answers the size of the newest group (0 when
    // there is none) and reads that group from its first record on.
    int BeginUndo();
    // The record at the read position (in the order the group's records were
    // added) and moves on; null when the group is read.
    CUndoObj* PopRecord(std::int32_t* kind, std::int32_t* data);
    // Deletes the newest group and its records.
    void DropNewestGroup();
    // Deletes every markup record (kinds 1 to 3) and keeps the view records:
    // for an editor whose list was emptied or replaced without records.
    // Groups left empty go.
    void DropMarkupRecords();
    // Deletes the markup records that name `markup` (a markup the editor
    // drops before it is finished); groups left empty go.
    void DropRecordsOf(const CMarkupObj* markup);

    int GroupCount() const { return group_count_; }
    int OpenGroupSize() const { return open_size_; }
    std::size_t RecordCount() const { return records_.size(); }
    const std::deque<int>& GroupSizes() const { return group_sizes_; }

private:
    void DropRecordsIf(const std::function<bool(const CUndoObj&)>& drop);

    using Records = std::list<std::unique_ptr<CUndoObj>>;
    Records::iterator insert_pos_;  // the record added last to the open group
    Records::iterator read_pos_;    // the next record to undo
    int read_left_ = 0;
    int group_count_ = 0;
    int open_size_ = 0;
    std::deque<int> group_sizes_;  // oldest first
    Records records_;              // oldest group first
};
