/*
 * The mode is not stored here: each decision reads it from the model rendering that the globals
 * supply, and a change leaves only as the RenderModeChanged signal. A click reaches
 * OnActionTriggered, which works out the new bits and hands them to SetMode, while Sync pushes the
 * current mode out unasked. Check marks are derived from the mode through CheckFor before the
 * signal goes out. busy_ and syncing_ make the click handler ignore triggers raised during an
 * update.
 */
#include "rendering/RenderParmsUiMngr.h"

#include <QAction>

#include "rendering/IModelRendering.h"
#include "services/IGlobalObjects.h"

RenderParmsUiMngr::RenderParmsUiMngr(IGlobalObjects* globals, QObject* parent) : QObject(parent), globals_(globals)
{
}

unsigned RenderParmsUiMngr::CurrentMode() const
{
    std::shared_ptr<IModelRendering> rendering = globals_ ? globals_->GetModelRendering() : nullptr;
    return rendering ? rendering->GetRenderMode() : 0u;
}

void RenderParmsUiMngr::AddAction(const Entry& entry)
{
    entries_.append(entry);
    if (entry.action)
        connect(entry.action, &QAction::triggered, this, &RenderParmsUiMngr::OnActionTriggered);
}

void RenderParmsUiMngr::SetChecked(const Entry& entry, bool checked)
{
    if (entry.action)
        entry.action->setChecked(checked);
    if (entry.twin)
        entry.twin->setChecked(checked);
}

void RenderParmsUiMngr::CheckFor(unsigned mode)
{
    // Comparing the masked bits lets a value of 0 be checked too: with mask 3 and value 0, mode 16
    // gives 0 and checks the action, mode 17 gives 1 and unchecks it.
    for (const Entry& e : entries_)
        SetChecked(e, (mode & static_cast<unsigned>(e.mask)) == static_cast<unsigned>(e.value));
}

void RenderParmsUiMngr::Sync()
{
    syncing_ = true;
    const unsigned m = CurrentMode();
    CheckFor(m);
    emit RenderModeChanged(m);
    syncing_ = false;
}

void RenderParmsUiMngr::SetMode(unsigned mode)
{
    syncing_ = true;
    if (mode != CurrentMode()) {
        CheckFor(mode);
        emit RenderModeChanged(mode);
    }
    syncing_ = false;
}

void RenderParmsUiMngr::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    for (const Entry& e : entries_) {
        if (e.action)
            e.action->setEnabled(enabled);
        if (e.twin)
            e.twin->setEnabled(enabled);
    }
}

void RenderParmsUiMngr::OnDestroyToolbar()
{
    for (Entry& e : entries_)
        e.twin = nullptr;
    toolBar_ = nullptr;
}

void RenderParmsUiMngr::OnActionTriggered()
{
    if (busy_ || syncing_)
        return;
    busy_ = true;
    QObject* s = sender();
    if (!s) {
        busy_ = false;
        return;
    }
    const unsigned m = CurrentMode();
    const Entry* entry = nullptr;
    for (const Entry& e : entries_)
        if (e.action == s || (e.twin && e.twin == s)) {
            entry = &e;
            break;
        }
    if (!entry) {
        busy_ = false;
        return;
    }
    const unsigned mask = static_cast<unsigned>(entry->mask);
    const unsigned value = static_cast<unsigned>(entry->value);
    bool group = false;
    // Another action with the same mask makes this one a member of an exclusive group; without one
    // it is an on/off switch.
    for (const Entry& f : entries_)
        if (&f != entry && f.mask == entry->mask && f.action != entry->action) {
            group = true;
            break;
        }
    unsigned next = m;
    if (group) {
        // Only the masked bits are replaced: mode 17 with mask 3 and value 2 becomes 18, so bit 16
        // survives.
        if ((m & mask) != value)
            next = (m & ~mask) | (value & mask);
    } else if ((m & value) == value) {
        // A lone action that is on is switched off: mode 17 with mask and value 16 becomes 1.
        next = m & ~(value & mask);
    } else {
        next = (m & ~mask) | (value & mask);
    }
    // Clicking the selected member of a group changes no bits, but Qt has already flipped a
    // checkable action, so its mark is put back here.
    if (next != m)
        SetMode(next);
    else
        SetChecked(*entry, (m & mask) == value);
    busy_ = false;
}
