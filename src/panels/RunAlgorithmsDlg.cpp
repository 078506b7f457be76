/*
 * Shows scans against processing stages as a grid of check boxes, with planner_.checkedCells as
 * the state behind it. buildRows reads projects and scans from the model storage, buildTree makes
 * the items, and the default state then fills the set from the settings. A click or a button
 * changes the set and ends in updateState, which runs the planner over it, redraws the cells and
 * sets the buttons. Tree column c stands for stage c - 1, as column 0 holds the names. The header
 * has a small model of its own, apart from the tree's items.
 */
#include "panels/RunAlgorithmsDlg.h"

#include <QEvent>
#include <QHeaderView>
#include <QTreeWidgetItem>

#include "model/IModelStorage.h"
#include "processing/IAlgorithmProcessor.h"
#include "services/IGlobalObjects.h"
#include "settings/ISettings.h"

namespace {
// Used for the header texts, the tree columns and the count of possible cells alike; column 1 is
// stage 0 and column 12 is stage 11.
constexpr int stageColumns = 12;
}

RunAlgTreeModel::RunAlgTreeModel(IGlobalObjects* globals, QObject* parent)
    : QAbstractItemModel(parent), globals_(globals)
{
    retranslate();
}

// Builds 13 texts, the name column first. A stage the processor does not know gets an empty text
// instead of being left out, so the later names stay over their own columns. The number of columns
// stays the same, so a change of header data is enough and no model reset is needed.
void RunAlgTreeModel::retranslate()
{
    texts_.clear();
    texts_ << RunAlgorithmsDlg::tr("Scans");
    for (int stage = 0; stage < stageColumns; ++stage) {
        const StageInfo* info = globals_->GetAlgorithmProcessor()->GetStage(stage);
        texts_ << (info ? info->name : QString());
    }
    emit headerDataChanged(Qt::Horizontal, 0, texts_.size() - 1);
}

QVariant RunAlgTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < texts_.size())
        return texts_[section];
    return {};
}

int RunAlgTreeModel::columnCount(const QModelIndex&) const
{
    return texts_.size();
}

// This model serves the header alone; the rows belong to the tree widget, so there are none here.
int RunAlgTreeModel::rowCount(const QModelIndex&) const
{
    return 0;
}

QVariant RunAlgTreeModel::data(const QModelIndex&, int) const
{
    return {};
}

Qt::ItemFlags RunAlgTreeModel::flags(const QModelIndex&) const
{
    return Qt::ItemIsEnabled;
}

QModelIndex RunAlgTreeModel::index(int row, int column, const QModelIndex&) const
{
    return createIndex(row, column);
}

QModelIndex RunAlgTreeModel::parent(const QModelIndex&) const
{
    return {};
}

// The header model comes first because buildTree takes the column count from it.
RunAlgorithmsDlg::RunAlgorithmsDlg(IGlobalObjects* globals, const QSet<quint64>& activeScanIds, QWidget* parent)
    : QDialog(parent), globals_(globals), planner_(globals->GetAlgorithmProcessor())
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    headerModel_ = new RunAlgTreeModel(globals_, this);
    activeScanIds_ = activeScanIds;
    ui.setupUi(this);
    if (!buildRows())
        return;
    // Loaded before buildTree, which already draws the cells by way of OnLoadDefaultState and
    // updateCells.
    unavailable_ = QPixmap(QStringLiteral(":/ico/cross_16_unavailable.png"));
    buildTree();
    connect(ui.pbCheckAll, &QAbstractButton::clicked, this, &RunAlgorithmsDlg::OnCheckAll);
    connect(ui.pbUncheckAll, &QAbstractButton::clicked, this, &RunAlgorithmsDlg::OnUncheckAll);
    connect(ui.pbDefault, &QAbstractButton::clicked, this, &RunAlgorithmsDlg::OnLoadDefaultState);
    connect(ui.pbCancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(ui.pbRun, &QAbstractButton::clicked, this, &QDialog::accept);
}

// The form's texts and the stage names come from different places, so both are fetched again here.
// The event still goes on to QDialog.
void RunAlgorithmsDlg::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        ui.retranslateUi(this);
        headerModel_->retranslate();
    }
    QDialog::changeEvent(event);
}

// Collects the projects that have at least one readable scan and returns false when there are
// none. The item pointers stay null until buildTree sets them. A project or scan whose info cannot
// be read is passed over.
bool RunAlgorithmsDlg::buildRows()
{
    projectRows_.clear();
    projectIds_.clear();
    IModelStorage* model = globals_->GetModelStorage();
    planner_.gatherScans(model);
    ModelIdList projects;
    model->GetObjectIds(0, projects, ObjectProject, true);
    for (quint64 project : projects) {
        ModelProjectInfo info;
        if (!model->GetProjectInfo(project, info))
            continue;
        ProjectRow row;
        row.id = project;
        row.name = info.name;
        ModelIdList scans;
        model->GetObjectIds(project, scans, ObjectScan, true);
        for (quint64 scan : scans) {
            ModelScanInfo scanInfo;
            if (model->GetScanInfo(scan, scanInfo, nullptr))
                row.scans.append({scan, scanInfo.name, nullptr});
        }
        if (row.scans.isEmpty())
            continue;
        projectRows_.append(row);
        projectIds_.insert(project);
    }
    return !projectRows_.isEmpty();
}

void RunAlgorithmsDlg::buildTree()
{
    QTreeWidget* tree = ui.treeScansAlgorithms;
    header_ = new QHeaderView(Qt::Horizontal, tree);
    // The header needs its model before setHeader, or the tree would give it its own; the sections
    // whose resize modes are set below also come from this model.
    header_->setModel(headerModel_);
    header_->setMinimumSectionSize(32);
    header_->setStretchLastSection(false);
    tree->setColumnCount(headerModel_->columnCount());
    tree->setHeader(header_);
    header_->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column <= stageColumns; ++column)
        header_->setSectionResizeMode(column, QHeaderView::ResizeToContents);

    IModelStorage* model = globals_->GetModelStorage();
    // Taken by reference, since the item pointers must land in projectRows_ itself, where the
    // later loops and itemOf read them.
    for (ProjectRow& project : projectRows_) {
        project.item = new QTreeWidgetItem(tree);
        project.item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        project.item->setText(0, project.name);
        project.item->setData(0, Qt::UserRole, QVariant::fromValue<quint64>(project.id));
        for (ScanRow& scan : project.scans) {
            ModelScanInfo info;
            model->GetScanInfo(scan.id, info, nullptr);
            // The scan stays in projectRows_ with a null item, which is why each loop over the
            // cells tests the item first.
            if (info.fromStage4 || info.fromStage5)
                continue; // intermediate results get no row
            scan.item = new QTreeWidgetItem(project.item);
            scan.item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            scan.item->setText(0, scan.name);
            scan.item->setData(0, Qt::UserRole, QVariant::fromValue<quint64>(scan.id));
            // An empty check state means no box at all, so the name column stays without one
            // although the item is checkable.
            scan.item->setData(0, Qt::CheckStateRole, QVariant());
        }
    }
    tree->expandAll();
    OnLoadDefaultState();
    // itemClicked comes from the user's clicks, not from setData, so the writes in updateCells do
    // not lead back into OnItemClicked.
    connect(tree, &QTreeWidget::itemClicked, this, &RunAlgorithmsDlg::OnItemClicked);
}

QTreeWidgetItem* RunAlgorithmsDlg::itemOf(quint64 scanId) const
{
    for (const ProjectRow& project : projectRows_)
        for (const ScanRow& scan : project.scans)
            if (scan.id == scanId)
                return scan.item;
    return nullptr;
}

// Rebuilds the set from nothing, leaving out scans without a row. Checking all puts in cells of
// stages that may not be able to run; updateState then hands the set to the planner and redraws
// from what it holds afterwards.
void RunAlgorithmsDlg::setAllChecked(bool on)
{
    planner_.checkedCells.clear();
    for (const ProjectRow& project : projectRows_)
        for (const ScanRow& scan : project.scans) {
            if (!scan.item)
                continue;
            for (int column = 1; column <= stageColumns; ++column) {
                scan.item->setCheckState(column, on ? Qt::Checked : Qt::Unchecked);
                if (on)
                    planner_.checkedCells.insert(StageCell(scan.id, column - 1));
            }
        }
    updateState();
}

void RunAlgorithmsDlg::OnCheckAll()
{
    setAllChecked(true);
}

void RunAlgorithmsDlg::OnUncheckAll()
{
    setAllChecked(false);
}

// A cell starts checked when its scan is eligible and the stage's setting exists and is not zero.
// An empty activeScanIds_ makes every scan eligible; otherwise the scans outside it start
// unchecked.
void RunAlgorithmsDlg::OnLoadDefaultState()
{
    planner_.checkedCells.clear();
    ISettings* settings = globals_->GetSettings();
    for (const ProjectRow& project : projectRows_)
        for (const ScanRow& scan : project.scans) {
            if (!scan.item)
                continue;
            const bool eligible = activeScanIds_.isEmpty() || activeScanIds_.contains(scan.id);
            for (int column = 1; column <= stageColumns; ++column) {
                QVariant value;
                // The settings of the stages are numbered in sequence: column 1 reads
                // SettingUseFirstStage itself, column 3 reads the one two further on.
                const bool on = eligible && settings->GetValue(SettingUseFirstStage + column - 1, value) && value.toDouble() != 0.0;
                scan.item->setCheckState(column, on ? Qt::Checked : Qt::Unchecked);
                if (on)
                    planner_.checkedCells.insert(StageCell(scan.id, column - 1));
            }
        }
    // Kept as the yardstick for pbDefault, which is enabled while the checked set differs from
    // this one.
    defaultCells_ = planner_.checkedCells;
    updateState();
}

// Qt has already toggled the box when this runs, so the state read here is the new one. A click
// beside the box finds the state unchanged, and putting in or removing the same cell again does no
// harm.
void RunAlgorithmsDlg::OnItemClicked(QTreeWidgetItem* item, int column)
{
    if (item && column >= 1 && column <= stageColumns) {
        const quint64 id = item->data(0, Qt::UserRole).value<quint64>();
        // Project rows carry their project's id in the same role, so the id must be one of the
        // planner's scans before a cell is made of it.
        if (planner_.scanIds().contains(id)) {
            const StageCell cell(id, column - 1);
            if (item->checkState(column) == Qt::Checked)
                planner_.checkedCells.insert(cell);
            else
                planner_.checkedCells.remove(cell);
        }
    }
    updateState();
}

// The planner goes first, so that the cells and the counts below come from the set as it leaves
// it. With 2 scans there are 24 cells: pbCheckAll is enabled up to 23 checked, and at 0 pbRun is
// disabled and pbCancel becomes the default button.
void RunAlgorithmsDlg::updateState()
{
    planner_.collectStageRuns(nullptr);
    updateCells();
    const int n = planner_.checkedCells.size();
    ui.pbCheckAll->setEnabled(n < stageColumns * planner_.scanIds().size());
    ui.pbUncheckAll->setEnabled(n > 0);
    ui.pbDefault->setEnabled(planner_.checkedCells != defaultCells_);
    ui.pbRun->setEnabled(n > 0);
    ui.pbRun->setDefault(ui.pbRun->isEnabled());
    ui.pbCancel->setDefault(!ui.pbRun->isEnabled());
}

// Redraws all cells, not just the clicked one, because whether a stage finds its input is asked
// with the whole checked set in hand.
void RunAlgorithmsDlg::updateCells()
{
    for (const ProjectRow& project : projectRows_)
        for (const ScanRow& scan : project.scans) {
            if (!scan.item)
                continue;
            for (int column = 1; column <= stageColumns; ++column) {
                const StageCell cell(scan.id, column - 1);
                if (planner_.checkedCells.contains(cell)) {
                    scan.item->setData(column, Qt::CheckStateRole, Qt::Checked);
                    scan.item->setData(column, Qt::DecorationRole, QVariant());
                } else if (planner_.resolveStageInput(scan.id, column - 1, planner_.checkedCells, nullptr)) {
                    scan.item->setData(column, Qt::CheckStateRole, Qt::Unchecked);
                    scan.item->setData(column, Qt::DecorationRole, QVariant());
                } else {
                    // Without a check state the delegate has no box to toggle, so a cell with the
                    // cross cannot be checked by a click.
                    scan.item->setData(column, Qt::CheckStateRole, QVariant());
                    scan.item->setData(column, Qt::DecorationRole, unavailable_);
                }
            }
        }
}
