// The main window's record views: the category tree selects what the list shows, a click on
// a list row points the detail panel at it, and ticks made in the list or the tree go to the
// core's selection, which both views then reflect. What the rows and the card hold and what a
// tick means come from the core (ListRows.h, Selection.h); here they are only shown.
#include "app/core/ListRows.h"
#include "app/core/RecoveryRecords.h"
#include "app/kestrova/MainDlg.h"
#include "ui/CListViewCheck1.h"
#include "ui/CTreeViewEx1.h"
#include "ui/Messages.h"

#include <QCheckBox>
#include <QTimer>

namespace {

using core::Category;

QString fromNarrow(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

ContactDetail toDetail(const core::ContactCard& card) {
    ContactDetail d;
    d.name = fromNarrow(card.name);
    for (int i = 0; i < 3; ++i)
        d.subtitles[i] = fromNarrow(card.subtitles[size_t(i)]);
    for (const auto& [label, value] : card.rows)
        d.rows.emplace_back(fromNarrow(label), fromNarrow(value));
    return d;
}

struct Column {
    const char* title;
    int width;
};
// The list's columns per category. The contacts' are the phone's own list; the columns of the
// categories added beside it keep the names narrow and give the text the rest of the list.
const std::vector<Column> kColumns[core::kCategoryCount] = {
    {{"Name", 150}, {"Phone", 170}, {"Company", 180}, {"Email", 150}},
    {{"Name", 140}, {"Phone", 115}, {"Email", 130}, {"Company", 105}},
    {{"Name", 110}, {"Number", 100}, {"Date", 130}, {"Message", 150}},
    {{"Name", 110}, {"Number", 110}, {"Date", 130}, {"Duration", 60}, {"Type", 80}},
};

} // namespace

std::optional<Category> CMainDlg::categoryOf(HTREEITEM row) const {
    for (Category c : core::kCategories) {
        if (row && categoryRows_[size_t(c)] == row)
            return c;
    }
    return std::nullopt;
}

void CMainDlg::reflectSelection() {
    const core::Selection& selection = flow_->selection();
    for (Category c : core::kCategories)
        tree_->SetCheckState(categoryRows_[size_t(c)], selection.categoryTicked(c));
    tree_->SetCheckState(rootRow_, selection.phoneTicked());
}

void CMainDlg::showCategories() {
    // The contacts category's text and hasData come from the scan as it goes; the others are
    // set here from the results (no records: greyed, without a count).
    const core::RecoveryRecords& records = flow_->records();
    tree_->SetCategory(contactsRow(), QString::fromStdString(records.categoryText()),
                       records.categoryHasData() ? 1 : 0);
    for (Category category : core::kCategories) {
        if (category != Category::Contacts)
            tree_->SetCategory(categoryRows_[size_t(category)],
                               QString::fromStdString(core::categoryText(records, category)),
                               flow_->selection().hasRecords(category) ? 1 : 0);
    }
    reflectSelection();
}

bool CMainDlg::showCategory() {
    HTREEITEM row = tree_->GetSelectedItem();
    if (!row)
        return true;
    if (row == rootRow_)
        return false; // the root row is not ours to handle
    const CategoryInfo* info = tree_->GetItemData(row);
    const std::optional<Category> category = categoryOf(row);
    if (!info || info->hasData == 0 || !category)
        return true;

    currentCategory_ = row;
    list_->Header()->TickAllBox()->setChecked(tree_->GetCheckState(row));

    stopFill();
    list_->DeleteAllItems();
    list_->DeleteAllColumns();
    list_->setGeometry(225, 32, 507, 576);
    for (const Column& column : kColumns[size_t(*category)])
        list_->InsertColumn(QString::fromLatin1(column.title), column.width);

    // As many rows as the category has records, at most: room for them is made once.
    list_->ReserveRows(flow_->selection().total(*category));
    auto rows = std::make_shared<core::CategoryRows>(flow_->records(), *category);
    startFill([this, rows](int count) {
        std::vector<core::ListRow> batch;
        batch.reserve(size_t(count));
        const bool more = rows->next(size_t(count), batch);
        QStringList texts;
        for (const core::ListRow& rec : batch) {
            texts.clear();
            for (const std::string& t : rec.texts)
                texts << fromNarrow(t);
            const int r = list_->AddRow(texts);
            list_->SetItemData(r, const_cast<void*>(rec.item.item));
            list_->SetCheckState(r, rec.ticked);
            if (rec.recovered)
                list_->SetRowStyle(r, CListViewCheck1::RowStyle::Recovered);
        }
        return more;
    });

    if (!panel_)
        panel_ = new CContactInfoBoard(this);
    list_->show();
    panel_->show();
    showDetail(0);
    return true;
}

void CMainDlg::showDetail(int row) {
    const std::optional<Category> category = categoryOf(currentCategory_);
    if (!panel_ || !category || row < 0 || row >= list_->GetItemCount())
        return;
    shownDetail_ = toDetail(core::cardOf(flow_->records(), *category, {list_->GetItemData(row)}));
    // The categories added beside the phone's contacts break their texts between words.
    shownDetail_.wrapWords = *category != Category::Contacts;
    kmsg::sendMessage(panel_, kmsg::ShowContact, 0, reinterpret_cast<qintptr>(&shownDetail_));
}

void CMainDlg::onListClick(int row) {
    const int selected = row >= 0 ? row : list_->GetSelectedIndex();
    if (selected >= 0)
        showDetail(selected);
}

void CMainDlg::onRowTickChanged(int row, int ticked) {
    const std::optional<Category> category = categoryOf(currentCategory_);
    if (!category)
        return;
    // Rows and records are linked by identity; a row whose record is not the category's
    // changes nothing, and the ticks of the tree are reflected all the same.
    if (row >= 0 && row < list_->GetItemCount())
        flow_->selection().setTicked(*category, {list_->GetItemData(row)}, ticked != 0);
    reflectSelection();
}

void CMainDlg::startFill(std::function<bool(int)> step) {
    stopFill();
    fillStep_ = std::move(step);
    continueFill(fillGeneration_);
}

void CMainDlg::continueFill(quint64 generation) {
    if (generation != fillGeneration_ || !fillStep_)
        return;
    if (closed()) {
        stopFill();
        return;
    }
    if (fillStep_(std::max(1, settings_.listRowsPerTurn))) {
        QTimer::singleShot(0, this, [this, generation] { continueFill(generation); });
        return;
    }
    stopFill();
    // A sort chosen while the list filled saw only the rows there were then.
    if (list_->Header()->SortColumn() >= 0)
        list_->SortAgain();
}

void CMainDlg::stopFill() {
    ++fillGeneration_;
    fillStep_ = nullptr;
}

void CMainDlg::onAllRowsTicked(int ticked) {
    // The list's tick-all box ends in the same change as the category's tick in the tree: every
    // record of the category, those of rows still to come included.
    if (const std::optional<Category> category = categoryOf(currentCategory_))
        flow_->selection().setAllTicked(*category, ticked != 0);
    reflectSelection();
}

void CMainDlg::onCategoryTickChanged(HTREEITEM row, int ticked) {
    if (row && row == currentCategory_) {
        list_->Header()->TickAllBox()->setChecked(ticked != 0);
        list_->SetAllCheckStates(ticked != 0);
    }
    if (const std::optional<Category> category = categoryOf(row))
        flow_->selection().setAllTicked(*category, ticked != 0);
}

void CMainDlg::clearViews() {
    stopFill();
    if (list_) {
        list_->DeleteAllItems();
        list_->DeleteAllColumns();
    }
    if (panel_) {
        delete panel_;
        panel_ = nullptr;
    }
}
