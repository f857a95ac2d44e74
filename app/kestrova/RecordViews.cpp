// The main window's record views: the category tree selects what the list shows, a click on
// a list row points the detail panel at it, and ticks made in the list or the tree reach the
// record model and the other view, so the export finds exactly the ticked records. What the
// rows and the card hold comes from the core (ContactViews.h, RebuiltResults.h); here it is
// only shown.
#include "app/core/ContactViews.h"
#include "app/core/RebuiltResults.h"
#include "app/kestrova/MainDlg.h"
#include "ui/CListViewCheck1.h"
#include "ui/CTreeViewEx1.h"
#include "ui/Messages.h"

#include <QCheckBox>

namespace {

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

enum CategoryKind { KindContacts = 0, KindRecoveredContacts = 1, KindMessages = 2 };

int kindOf(CTreeViewEx1* tree, HTREEITEM row) {
    const CategoryInfo* info = tree->GetItemData(row);
    return info ? info->kind : -1;
}

} // namespace

void CMainDlg::showRebuiltCategories() {
    const core::RebuiltResults& results = state().rebuilt;
    const std::pair<HTREEITEM, std::pair<std::string, bool>> rows[] = {
        {recoveredRow_, {results.contactsCategoryText(), !results.contacts.empty()}},
        {messagesRow_, {results.messagesCategoryText(), !results.messages.empty()}},
    };
    for (const auto& [row, what] : rows) {
        tree_->SetCategory(row, QString::fromStdString(what.first), what.second ? 1 : 0);
        tree_->SetCheckState(row, what.second);
    }
    syncRootTick();
}

void CMainDlg::syncRootTick() {
    // Every category with records ticked ticks the phone; while none has records the phone
    // follows the contacts category.
    bool any = false, all = true;
    for (HTREEITEM row : {contactsRow_, recoveredRow_, messagesRow_}) {
        const CategoryInfo* info = tree_->GetItemData(row);
        if (!info || info->hasData.load() == 0)
            continue;
        any = true;
        all = all && tree_->GetCheckState(row);
    }
    tree_->SetCheckState(rootRow_, any ? all : tree_->GetCheckState(contactsRow_));
}

bool CMainDlg::showCategory() {
    HTREEITEM row = tree_->GetSelectedItem();
    if (!row)
        return true;
    if (row == rootRow_)
        return false; // the root row is not ours to handle
    const CategoryInfo* info = tree_->GetItemData(row);
    if (!info || info->hasData == 0)
        return true;

    currentCategory_ = row;
    list_->Header()->TickAllBox()->setChecked(tree_->GetCheckState(row));

    list_->DeleteAllItems();
    list_->DeleteAllColumns();

    if (info->kind == 0) {
        list_->setGeometry(225, 32, 507, 576);
        list_->InsertColumn(QStringLiteral("Name"), 150);
        list_->InsertColumn(QStringLiteral("Phone"), 170);
        list_->InsertColumn(QStringLiteral("Company"), 180);
        list_->InsertColumn(QStringLiteral("Email"), 150);
        for (const core::ContactListRow& rec : core::contactListRows(state())) {
            const int r = list_->AddRow({fromNarrow(rec.texts[0]), fromNarrow(rec.texts[1]),
                                         fromNarrow(rec.texts[2]), fromNarrow(rec.texts[3])});
            list_->SetItemData(r, rec.record);
            list_->SetCheckState(r, rec.record->checked != 0);
            if (rec.recovered)
                list_->SetRowStyle(r, CListViewCheck1::RowStyle::Recovered);
        }
    } else if (info->kind == KindRecoveredContacts || info->kind == KindMessages) {
        const bool messages = info->kind == KindMessages;
        list_->setGeometry(225, 32, 507, 576);
        if (messages) {
            list_->InsertColumn(QStringLiteral("Name"), 110);
            list_->InsertColumn(QStringLiteral("Number"), 120);
            list_->InsertColumn(QStringLiteral("Date"), 150);
            list_->InsertColumn(QStringLiteral("Message"), 260);
        } else {
            list_->InsertColumn(QStringLiteral("Name"), 150);
            list_->InsertColumn(QStringLiteral("Phone"), 140);
            list_->InsertColumn(QStringLiteral("E-mail"), 170);
            list_->InsertColumn(QStringLiteral("Company"), 150);
        }
        core::RebuiltResults& results = state().rebuilt;
        for (const core::RebuiltListRow& rec :
             messages ? core::messageRows(results) : core::recoveredContactRows(results)) {
            const int r = list_->AddRow({fromNarrow(rec.texts[0]), fromNarrow(rec.texts[1]),
                                         fromNarrow(rec.texts[2]), fromNarrow(rec.texts[3])});
            list_->SetItemData(r, rec.item);
            const int checked = messages ? static_cast<core::RebuiltMessage*>(rec.item)->checked
                                         : static_cast<core::RebuiltContact*>(rec.item)->checked;
            list_->SetCheckState(r, checked != 0);
            if (rec.recovered)
                list_->SetRowStyle(r, CListViewCheck1::RowStyle::Recovered);
        }
    }

    if (!panel_)
        panel_ = new CContactInfoBoard(this);
    list_->show();
    panel_->show();
    showDetail(0);
    return true;
}

void CMainDlg::showDetail(int row) {
    if (!panel_ || row < 0 || row >= list_->GetItemCount())
        return;
    const void* item = list_->GetItemData(row);
    switch (kindOf(tree_, currentCategory_)) {
    case KindContacts:
        shownDetail_ =
            toDetail(core::contactCard(state(), static_cast<const ContactRecord*>(item)));
        break;
    case KindRecoveredContacts:
        shownDetail_ =
            toDetail(core::rebuiltContactCard(*static_cast<const core::RebuiltContact*>(item)));
        break;
    case KindMessages:
        shownDetail_ = toDetail(core::messageCard(*static_cast<const core::RebuiltMessage*>(item)));
        break;
    default:
        return;
    }
    kmsg::sendMessage(panel_, kmsg::ShowContact, 0, reinterpret_cast<qintptr>(&shownDetail_));
}

void CMainDlg::onListClick(int row) {
    const int selected = row >= 0 ? row : list_->GetSelectedIndex();
    if (selected < 0)
        return;
    if (currentCategory_ == contactsRow_ || currentCategory_ == recoveredRow_ ||
        currentCategory_ == messagesRow_)
        showDetail(selected);
}

void CMainDlg::onRowTickChanged(int row, int ticked) {
    if (currentCategory_ == contactsRow_) {
        // Rows and records are linked by identity; a row whose record is in neither list
        // changes nothing, and the ticks of the tree are recomputed all the same.
        auto* rec = static_cast<ContactRecord*>(
            row >= 0 && row < list_->GetItemCount() ? list_->GetItemData(row) : nullptr);
        if (rec)
            state().setChecked(rec, ticked);
        tree_->SetCheckState(contactsRow_, list_->Header()->TickAllBox()->isChecked());
    } else if (currentCategory_ == recoveredRow_ || currentCategory_ == messagesRow_) {
        void* item = row >= 0 && row < list_->GetItemCount() ? list_->GetItemData(row) : nullptr;
        if (item && currentCategory_ == recoveredRow_)
            static_cast<core::RebuiltContact*>(item)->checked = ticked;
        else if (item)
            static_cast<core::RebuiltMessage*>(item)->checked = ticked;
        tree_->SetCheckState(currentCategory_, list_->Header()->TickAllBox()->isChecked());
    }
    syncRootTick();
}

void CMainDlg::onCategoryTickChanged(HTREEITEM row, int ticked) {
    if (row && row == currentCategory_) {
        list_->Header()->TickAllBox()->setChecked(ticked != 0);
        for (int r = 0; r < list_->GetItemCount(); ++r)
            list_->SetCheckState(r, ticked != 0);
    }
    if (row == contactsRow_)
        state().setAllTicked(ticked);
    else if (row == recoveredRow_)
        state().rebuilt.setAllContactsTicked(ticked);
    else if (row == messagesRow_)
        state().rebuilt.setAllMessagesTicked(ticked);
}

void CMainDlg::clearViews() {
    if (list_) {
        list_->DeleteAllItems();
        list_->DeleteAllColumns();
    }
    if (panel_) {
        delete panel_;
        panel_ = nullptr;
    }
}
