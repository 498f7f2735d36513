// SPDX-License-Identifier: MIT
//
// The generated main window form: its objects, their owners and placements, size policies,
// properties and texts, and the one connection it makes itself.

#include "ui_mainAreaDialog.h"

#include <QChildEvent>
#include <QTranslator>
#include <QtTest>

namespace {

// Records every object in the order it gets a parent, which for the form is the order of
// creation: each object is made with its final parent.
class CreationLog : public QObject
{
public:
    // An address can stand here more than once, since one entry is appended for each parenting and
    // a freed address may be reused.
    QList<QObject *> objects;

    // Installed on qApp, the filter sees the events of other objects too, so one log covers the
    // window and its nested boxes. The receiver is ignored because parents are checked through
    // parent().
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Qt sends ChildAdded while the child may still be under construction, so its class and
        // name cannot be relied on yet. Storing the bare pointer is all that can be done at this
        // point.
        if (event->type() == QEvent::ChildAdded)
            objects.append(static_cast<QChildEvent *>(event)->child());
        // Returning true would swallow the event and keep it from its receiver.
        return false;
    }
};

// Translates every text of the form's context to "<source>" and nothing else, so that a
// text that bypasses translation, or uses another context or a disambiguation, shows.
class MarkingTranslator : public QTranslator
{
public:
    // A null string means "no translation here", and Qt then goes on to the next translator or
    // falls back to the source text. A foreign context therefore shows up as an unmarked text.
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int) const override
    {
        // A null and an empty disambiguation both count as none.
        if (qstrcmp(context, "MainAreaDialog") != 0 || (disambiguation && *disambiguation))
            return QString();
        // "Open" becomes "<Open>".
        return QLatin1Char('<') + QString::fromUtf8(sourceText) + QLatin1Char('>');
    }
    // No translation file is loaded, so the base class would report an empty translator and
    // installTranslator() would return false. That would fail the check in
    // retranslateFollowsTranslator().
    bool isEmpty() const override { return false; }
};

// One expected text. texts() compares it as it stands, retranslateFollowsTranslator() with the
// marks around it, so a new text in the form needs only one new row.
struct FormText
{
    const char *object;
    // Read through QObject::property(), which lets one loop handle actions, labels, buttons, boxes
    // and menus. A property name the object lacks gives an invalid value and so an empty string,
    // which matches no row.
    const char *property;
    const char *source;
};

// Every translatable text of the form, in the order retranslateUi() sets them.
const FormText formTexts[] = {
    { "actionOpen", "text", "Open" },
    { "actionExit", "text", "Exit" },
    { "actionAbout", "text", "About" },
    { "label_2", "text", "Tag:" },
    { "chkConstructed", "text", "Constructed" },
    { "chkDefinedLength", "text", "Defined Length" },
    { "groupBox_2", "title", "Class" },
    { "radUniversal", "text", "Universal" },
    { "radApplication", "text", "Application" },
    { "radContext", "text", "Context-Specific" },
    { "radPrivate", "text", "Private" },
    { "label", "text", "Raw Value:" },
    { "menuFile", "title", "File" },
    { "menuHelp", "title", "Help" },
};

// findChild() searches the descendants at every depth but not the widget itself, hence the
// separate test of top. The result is null for an unknown name, so callers check it before use.
QObject *named(QWidget &top, const char *name)
{
    const QString objectName = QString::fromLatin1(name);
    return top.objectName() == objectName ? &top : top.findChild<QObject *>(objectName);
}

} // namespace

// Each test function sets the form up on a fresh QWidget, so no test depends on another having
// run. QtTest calls a slot ending in _data first and then runs the slot of the same name once per
// row.
class tst_MainAreaDialog : public QObject
{
    Q_OBJECT

private slots:
    void objectsInCreationOrder();
    void gridPlacement_data();
    void gridPlacement();
    void spacerAndClassBox();
    void sizePolicies_data();
    void sizePolicies();
    void properties();
    void texts();
    void retranslateFollowsTranslator();
    void objectName();
    void menus();
    void exitClosesWindow();
    void displayOnlyControls();
    void radioButtonsExcludeEachOther();
    void resizeKeepsSpacerAndStretch();
};

// Logs the parentings during setupUi() and compares them with a table of the form's members, which
// also gives each member's name, exact class and parent.
void tst_MainAreaDialog::objectsInCreationOrder()
{
    CreationLog log;
    qApp->installEventFilter(&log);
    QWidget top;
    Ui::MainAreaDialog ui;
    ui.setupUi(&top);
    // Logging ends before the checks, so that nothing they do can add entries.
    qApp->removeEventFilter(&log);

    // The members have no common order of their own; the position of a row in the table is the
    // expected position in the creation order.
    struct Member
    {
        QObject *object;
        const char *name;
        const char *className;
        QObject *parent;
    };
    // The table can only be built after setupUi(), which fills in the pointers. Objects without a
    // row are left out of the order comparison, so an object added to the form goes unnoticed here
    // until it gets a row at its place of creation.
    const Member members[] = {
        { ui.actionOpen, "actionOpen", "QAction", &top },
        { ui.actionExit, "actionExit", "QAction", &top },
        { ui.actionAbout, "actionAbout", "QAction", &top },
        { ui.gridLayout, "gridLayout", "QGridLayout", &top },
        { ui.treeMain, "treeMain", "QTreeView", &top },
        { ui.groupBox_3, "groupBox_3", "QGroupBox", &top },
        { ui.gridLayout_2, "gridLayout_2", "QGridLayout", ui.groupBox_3 },
        { ui.label_2, "label_2", "QLabel", ui.groupBox_3 },
        { ui.edtTag, "edtTag", "QLineEdit", ui.groupBox_3 },
        { ui.chkConstructed, "chkConstructed", "QCheckBox", ui.groupBox_3 },
        { ui.chkDefinedLength, "chkDefinedLength", "QCheckBox", ui.groupBox_3 },
        { ui.groupBox_2, "groupBox_2", "QGroupBox", ui.groupBox_3 },
        { ui.verticalLayout_4, "verticalLayout_4", "QVBoxLayout", ui.groupBox_2 },
        { ui.radUniversal, "radUniversal", "QRadioButton", ui.groupBox_2 },
        { ui.radApplication, "radApplication", "QRadioButton", ui.groupBox_2 },
        { ui.radContext, "radContext", "QRadioButton", ui.groupBox_2 },
        { ui.radPrivate, "radPrivate", "QRadioButton", ui.groupBox_2 },
        { ui.label, "label", "QLabel", ui.groupBox_3 },
        { ui.edtRawVal, "edtRawVal", "QPlainTextEdit", ui.groupBox_3 },
        { ui.mnuMain, "mnuMain", "QMenuBar", &top },
        { ui.menuFile, "menuFile", "QMenu", ui.mnuMain },
        { ui.menuHelp, "menuHelp", "QMenu", ui.mnuMain },
    };

    QList<QObject *> expectedOrder;
    for (const Member &m : members) {
        // A null member fails here under its name instead of being dereferenced in the next check.
        QVERIFY2(m.object, m.name);
        QCOMPARE(m.object->objectName(), QString::fromLatin1(m.name));
        // The runtime class must match exactly; a subclass would have a different class name.
        QCOMPARE(m.object->metaObject()->className(), m.className);
        QCOMPARE(m.object->parent(), m.parent);
        expectedOrder << m.object;
    }

    // The log also holds the widgets' own internals and objects since deleted; compare
    // pointers only, never dereference the log. A deleted object's address may come back
    // for a later one, so a member was created where its address was logged last.
    QList<QObject *> createdOrder;
    // Walking backwards meets the last entry of each address first. With A and B expected and the
    // log A, X, B, A, the walk takes A, then B in front of it, skips X and the earlier A, and
    // yields B, A.
    for (auto it = log.objects.crbegin(); it != log.objects.crend(); ++it) {
        if (expectedOrder.contains(*it) && !createdOrder.contains(*it))
            createdOrder.prepend(*it);
    }
    // The comparison covers absence as well as order: a member that was not logged makes the
    // created list shorter.
    QCOMPARE(createdOrder, expectedOrder);

    // Being a child of a widget does not make a layout the one that manages it, so layout() is
    // checked besides the parents above.
    QCOMPARE(top.layout(), ui.gridLayout);
    QCOMPARE(ui.groupBox_3->layout(), ui.gridLayout_2);
    QCOMPARE(ui.groupBox_2->layout(), ui.verticalLayout_4);
    // The menu bar is an ordinary child placed in the grid, not the window's menu bar.
    QCOMPARE(ui.gridLayout->menuBar(), nullptr);
}

// The spacer has no row because it is not a widget and cannot be found by name;
// spacerAndClassBox() checks its cell.
void tst_MainAreaDialog::gridPlacement_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("rowSpan");
    QTest::addColumn<int>("columnSpan");

    const QString top = QStringLiteral("gridLayout");
    const QString detail = QStringLiteral("gridLayout_2");
    // The four numbers are row, column, row span and column span. The menu bar covers columns 0 to
    // 2 of row 0, and the tree covers rows 1 and 2 of column 1, which leaves column 0 beside it to
    // the spacer.
    QTest::newRow("mnuMain") << top << "mnuMain" << 0 << 0 << 1 << 3;
    QTest::newRow("treeMain") << top << "treeMain" << 1 << 1 << 2 << 1;
    QTest::newRow("groupBox_3") << top << "groupBox_3" << 1 << 2 << 1 << 1;
    QTest::newRow("label_2") << detail << "label_2" << 0 << 0 << 1 << 1;
    QTest::newRow("edtTag") << detail << "edtTag" << 1 << 0 << 1 << 1;
    QTest::newRow("chkConstructed") << detail << "chkConstructed" << 2 << 0 << 1 << 1;
    QTest::newRow("chkDefinedLength") << detail << "chkDefinedLength" << 3 << 0 << 1 << 1;
    QTest::newRow("label") << detail << "label" << 4 << 0 << 1 << 1;
    QTest::newRow("edtRawVal") << detail << "edtRawVal" << 5 << 0 << 1 << 1;
    QTest::newRow("groupBox_2") << detail << "groupBox_2" << 6 << 0 << 1 << 1;
}

// Finds the layout and the widget by the names in the row, then asks the layout itself where it
// put the widget.
void tst_MainAreaDialog::gridPlacement()
{
    QFETCH(QString, layout);
    QFETCH(QString, widget);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, rowSpan);
    QFETCH(int, columnSpan);

    QWidget top;
    Ui::MainAreaDialog ui;
    ui.setupUi(&top);
    auto *grid = top.findChild<QGridLayout *>(layout);
    auto *child = top.findChild<QWidget *>(widget);
    QVERIFY(grid && child);

    // indexOf() gives -1 for a widget that is not directly in this layout, so a control that ended
    // up in the other grid fails here.
    const int index = grid->indexOf(child);
    QVERIFY(index >= 0);
    // -1 is no valid position or span, so a value that getItemPosition() did not write cannot pass
    // as a match.
    int r = -1, c = -1, rs = -1, cs = -1;
    grid->getItemPosition(index, &r, &c, &rs, &cs);
    QCOMPARE(r, row);
    QCOMPARE(c, column);
    QCOMPARE(rs, rowSpan);
    QCOMPARE(cs, columnSpan);
    // Without an alignment an item may fill its cell; with one it would shrink towards its size
    // hint and ignore the stretch.
    QCOMPARE(grid->itemAt(index)->alignment(), Qt::Alignment());
}

// Covers what the two data tables leave out: the spacer, the number of items in each layout and
// the order of the class buttons.
void tst_MainAreaDialog::spacerAndClassBox()
{
    QWidget top;
    Ui::MainAreaDialog ui;
    ui.setupUi(&top);

    // The spacer is the grid's only item that is not a widget: row 2, column 0, fixed 10
    // pixels wide, so that column 0 keeps its width.
    int spacers = 0;
    for (int i = 0; i < ui.gridLayout->count(); ++i) {
        QLayoutItem *item = ui.gridLayout->itemAt(i);
        if (!item->spacerItem())
            continue;
        // Without the count, a grid that lost its spacer would run through the loop with no check
        // made and pass.
        ++spacers;
        QCOMPARE(item->spacerItem(), ui.horizontalSpacer);
        int r = -1, c = -1, rs = -1, cs = -1;
        ui.gridLayout->getItemPosition(i, &r, &c, &rs, &cs);
        // Row 2, column 0, one row high and one column wide.
        QCOMPARE(QList<int>({ r, c, rs, cs }), QList<int>({ 2, 0, 1, 1 }));
        QCOMPARE(item->alignment(), Qt::Alignment());
    }
    QCOMPARE(spacers, 1);
    // Four items are the three widgets that gridPlacement_data() lists for this grid plus the
    // spacer, and seven are the rows it lists for the inner one. An extra item in either grid
    // fails here.
    QCOMPARE(ui.gridLayout->count(), 4);
    QCOMPARE(ui.gridLayout_2->count(), 7);
    // The horizontal policy Fixed holds the width at 10, while Minimum lets the height grow beyond
    // 20 with the row.
    QCOMPARE(ui.horizontalSpacer->sizeHint(), QSize(10, 20));
    QCOMPARE(ui.horizontalSpacer->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(ui.horizontalSpacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);

    const QList<QWidget *> radios = { ui.radUniversal, ui.radApplication, ui.radContext,
                                      ui.radPrivate };
    // Checked before the loop, because itemAt() returns null past the last item.
    QCOMPARE(ui.verticalLayout_4->count(), radios.size());
    for (int i = 0; i < radios.size(); ++i) {
        QCOMPARE(ui.verticalLayout_4->itemAt(i)->widget(), radios.at(i));
        QCOMPARE(ui.verticalLayout_4->stretch(i), 0);
        QCOMPARE(ui.verticalLayout_4->itemAt(i)->alignment(), Qt::Alignment());
        // Mutual exclusion comes from the shared parent, not from a button group.
        QCOMPARE(static_cast<QRadioButton *>(radios.at(i))->group(), nullptr);
    }
}

void tst_MainAreaDialog::sizePolicies_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QSizePolicy::Policy>("horizontal");
    QTest::addColumn<QSizePolicy::Policy>("vertical");
    QTest::addColumn<int>("horizontalStretch");
    QTest::addColumn<int>("verticalStretch");

    using P = QSizePolicy;
    // The horizontal stretches 2 here and 1 for groupBox_3 make the 2 : 1 split that
    // resizeKeepsSpacerAndStretch() measures. Changing one of them means changing that test too.
    QTest::newRow("treeMain") << "treeMain" << P::Expanding << P::Expanding << 2 << 3;
    QTest::newRow("groupBox_3") << "groupBox_3" << P::Preferred << P::Expanding << 1 << 2;
    QTest::newRow("label_2") << "label_2" << P::Preferred << P::Fixed << 1 << 1;
    QTest::newRow("edtTag") << "edtTag" << P::Expanding << P::Fixed << 1 << 1;
    // Minimum and Fixed are already the defaults of a check box, so for these two rows only the
    // vertical stretch of 1 departs from the class default.
    QTest::newRow("chkConstructed") << "chkConstructed" << P::Minimum << P::Fixed << 0 << 1;
    QTest::newRow("chkDefinedLength") << "chkDefinedLength" << P::Minimum << P::Fixed << 0 << 1;
    QTest::newRow("groupBox_2") << "groupBox_2" << P::Preferred << P::Fixed << 1 << 5;
    // The four buttons have the same policy and no stretch, so the layout has no reason to prefer
    // one of them.
    QTest::newRow("radUniversal") << "radUniversal" << P::Minimum << P::Expanding << 0 << 0;
    QTest::newRow("radApplication") << "radApplication" << P::Minimum << P::Expanding << 0 << 0;
    QTest::newRow("radContext") << "radContext" << P::Minimum << P::Expanding << 0 << 0;
    QTest::newRow("radPrivate") << "radPrivate" << P::Minimum << P::Expanding << 0 << 0;
    QTest::newRow("edtRawVal") << "edtRawVal" << P::Expanding << P::Expanding << 0 << 0;
    // No policy of its own: the class default.
    QTest::newRow("label") << "label" << P::Preferred << P::Preferred << 0 << 0;
}

void tst_MainAreaDialog::sizePolicies()
{
    QFETCH(QString, widget);
    QFETCH(QSizePolicy::Policy, horizontal);
    QFETCH(QSizePolicy::Policy, vertical);
    QFETCH(int, horizontalStretch);
    QFETCH(int, verticalStretch);

    QWidget top;
    Ui::MainAreaDialog ui;
    ui.setupUi(&top);
    auto *child = top.findChild<QWidget *>(widget);
    QVERIFY(child);
    const QSizePolicy policy = child->sizePolicy();
    QCOMPARE(policy.horizontalPolicy(), horizontal);
    QCOMPARE(policy.verticalPolicy(), vertical);
    QCOMPARE(policy.horizontalStretch(), horizontalStretch);
    QCOMPARE(policy.verticalStretch(), verticalStretch);
    // The flag belongs to the policy as well; set, it would make the layout derive the widget's
    // height from its width.
    QVERIFY(!policy.hasHeightForWidth());
}

void tst_MainAreaDialog::properties()
{
    QWidget top;
    Ui::MainAreaDialog ui;
    ui.setupUi(&top);

    // The window is not shown in this test, so no window system can adjust the size that setupUi()
    // gave it.
    QCOMPARE(top.size(), QSize(802, 568));
    // The title is missing from formTexts because it is not translated;
    // retranslateFollowsTranslator() checks that it stays unmarked.
    QCOMPARE(top.windowTitle(), QStringLiteral("lumarin."));

    // Left and top margins are 0; right and bottom are the style's, as on any grid.
    QWidget plain;
    // Margins and spacing come from the style and differ between platforms. An untouched grid on
    // another top-level widget supplies the values to compare with, instead of numbers written
    // into the test.
    auto *plainGrid = new QGridLayout(&plain);
    const QMargins margins = ui.gridLayout->contentsMargins();
    QCOMPARE(margins.left(), 0);
    QCOMPARE(margins.top(), 0);
    QCOMPARE(margins.right(), plainGrid->contentsMargins().right());
    QCOMPARE(margins.bottom(), plainGrid->contentsMargins().bottom());
    QCOMPARE(ui.gridLayout->spacing(), plainGrid->spacing());

    // isHidden() tells whether the header was hidden explicitly. isVisible() would be false for it
    // in any case, as the window is not shown.
    QVERIFY(ui.treeMain->header()->isHidden());
    QVERIFY(ui.treeMain->header()->cascadingSectionResizes());
    QCOMPARE(ui.treeMain->model(), nullptr);

    QVERIFY(ui.groupBox_3->isEnabled());
    QVERIFY(ui.groupBox_3->title().isEmpty());
    QVERIFY(ui.edtTag->isEnabled());
    QVERIFY(ui.edtTag->isReadOnly());
    QVERIFY(ui.edtTag->text().isEmpty());
    // Disabling stops user input only; code can still set the state of these boxes.
    for (QCheckBox *box : { ui.chkConstructed, ui.chkDefinedLength }) {
        QVERIFY(!box->isEnabled());
        QVERIFY(!box->isChecked());
    }
    QVERIFY(!ui.groupBox_2->isEnabled());
    for (QRadioButton *radio : { ui.radUniversal, ui.radApplication, ui.radContext,
                                 ui.radPrivate }) {
        // A widget inside a disabled parent reports itself disabled, so the disabled class box
        // alone is enough for this to hold.
        QVERIFY(!radio->isEnabled());
        QVERIFY(!radio->isChecked());
    }
    QVERIFY(ui.edtRawVal->isEnabled());
    QVERIFY(ui.edtRawVal->isReadOnly());
    QVERIFY(ui.edtRawVal->toPlainText().isEmpty());

    // Only the family and the size are the contents field's own; the rest follows the
    // parent.
    QCOMPARE(ui.edtRawVal->font().family(), QStringLiteral("Courier New"));
    QCOMPARE(ui.edtRawVal->font().pointSize(), 11);
    // Bold and italic, set on the parent box, must reach the field by inheritance. Had the form
    // given the field a complete font of its own, neither would arrive and the two checks after
    // setFont() would fail.
    QFont heavy = ui.groupBox_3->font();
    heavy.setBold(true);
    heavy.setItalic(true);
    ui.groupBox_3->setFont(heavy);
    QVERIFY(ui.edtRawVal->font().bold());
    QVERIFY(ui.edtRawVal->font().italic());
    QCOMPARE(ui.edtRawVal->font().family(), QStringLiteral("Courier New"));
    QCOMPARE(ui.edtRawVal->font().pointSize(), 11);

    for (QAction *action : { ui.actionOpen, ui.actionExit, ui.actionAbout }) {
        QVERIFY(!action->isCheckable());
        QVERIFY(action->shortcut().isEmpty());
        QVERIFY(action->icon().isNull());
        QVERIFY(action->toolTip() == action->text()); // the default: no tool tip of its own
        QVERIFY(action->statusTip().isEmpty());
    }
}

// No translator is installed here, so the translation calls return their source texts.
void tst_MainAreaDialog::texts()
{
    QWidget top;
    Ui::MainAreaDialog ui;
    ui.setupUi(&top);
    for (const FormText &text : formTexts) {
        QObject *object = named(top, text.object);
        QVERIFY2(object, text.object);
        QCOMPARE(object->property(text.property).toString(), QString::fromUtf8(text.source));
    }
}

// A plain QWidget does not react to a language change by itself, so the test calls retranslateUi()
// explicitly after installing the translator.
void tst_MainAreaDialog::retranslateFollowsTranslator()
{
    QWidget top;
    Ui::MainAreaDialog ui;
    ui.setupUi(&top);

    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    ui.retranslateUi(&top);
    // The marked texts are already stored in the objects, so they survive the removal, and the
    // second retranslateUi() below runs without the translator.
    QCoreApplication::removeTranslator(&translator);

    for (const FormText &text : formTexts) {
        QObject *object = named(top, text.object);
        QVERIFY2(object, text.object);
        QCOMPARE(object->property(text.property).toString(),
                 QLatin1Char('<') + QString::fromUtf8(text.source) + QLatin1Char('>'));
    }
    // Had the empty title been sent through translation, it would read "<>" now, and the window
    // title "<lumarin.>".
    QVERIFY(ui.groupBox_3->title().isEmpty());
    QCOMPARE(top.windowTitle(), QStringLiteral("lumarin."));

    // Without the translator the source texts come back.
    ui.retranslateUi(&top);
    QCOMPARE(ui.actionOpen->text(), QStringLiteral("Open"));
}

// setupUi() names the window only if it has no name yet; a name set by the caller beforehand is
// kept.
void tst_MainAreaDialog::objectName()
{
    QWidget unnamed;
    Ui::MainAreaDialog first;
    first.setupUi(&unnamed);
    QCOMPARE(unnamed.objectName(), QStringLiteral("MainAreaDialog"));

    // Inside this function the local widget hides the helper function of the same name.
    QWidget named;
    named.setObjectName(QStringLiteral("mine"));
    Ui::MainAreaDialog second;
    second.setupUi(&named);
    QCOMPARE(named.objectName(), QStringLiteral("mine"));
}

void tst_MainAreaDialog::menus()
{
    QWidget top;
    Ui::MainAreaDialog ui;
    ui.setupUi(&top);

    // A menu appears in the bar through its own menuAction(), so comparing those actions checks
    // both the menus and their order.
    QCOMPARE(ui.mnuMain->actions(),
             QList<QAction *>({ ui.menuFile->menuAction(), ui.menuHelp->menuAction() }));
    const QList<QAction *> file = ui.menuFile->actions();
    // The size comes first because at() must not be called with an index past the end.
    QCOMPARE(file.size(), 3);
    QCOMPARE(file.at(0), ui.actionOpen);
    QVERIFY(file.at(1)->isSeparator());
    QCOMPARE(file.at(2), ui.actionExit);
    QCOMPARE(ui.menuHelp->actions(), QList<QAction *>({ ui.actionAbout }));
}

// The window has to be visible first, or its being hidden at the end would prove nothing.
void tst_MainAreaDialog::exitClosesWindow()
{
    QWidget top;
    Ui::MainAreaDialog ui;
    ui.setupUi(&top);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));

    // Open and About are the window class's to connect; the form leaves them alone.
    ui.actionOpen->trigger();
    ui.actionAbout->trigger();
    QVERIFY(top.isVisible());

    // trigger() runs the connected slot before it returns, so no wait is needed. Closing merely
    // hides the window, which matters because top lives on the stack.
    ui.actionExit->trigger();
    QVERIFY(!top.isVisible());
}

void tst_MainAreaDialog::displayOnlyControls()
{
    QWidget top;
    Ui::MainAreaDialog ui;
    ui.setupUi(&top);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));

    // Read-only refuses the user's edits but not setText(), which is how the value gets in. The
    // typed digits and the backspace must then leave "16" as it is.
    ui.edtTag->setText(QStringLiteral("16"));
    ui.edtTag->setFocus();
    QTest::keyClicks(ui.edtTag, QStringLiteral("99"));
    QTest::keyClick(ui.edtTag, Qt::Key_Backspace);
    QCOMPARE(ui.edtTag->text(), QStringLiteral("16"));
    // The text can still be selected in a read-only field.
    ui.edtTag->selectAll();
    QCOMPARE(ui.edtTag->selectedText(), QStringLiteral("16"));

    ui.edtRawVal->setPlainText(QStringLiteral("0aff"));
    ui.edtRawVal->setFocus();
    QTest::keyClicks(ui.edtRawVal, QStringLiteral("12"));
    QCOMPARE(ui.edtRawVal->toPlainText(), QStringLiteral("0aff"));

    QList<QAbstractButton *> buttons = { ui.chkConstructed, ui.chkDefinedLength, ui.radUniversal,
                                         ui.radPrivate };
    for (QAbstractButton *button : buttons) {
        // Disabled buttons ignore the mouse, so a click must leave them unchecked.
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QVERIFY2(!button->isChecked(), qPrintable(button->objectName()));
    }
}

// setChecked() works on the disabled buttons, and each call must uncheck the previous choice:
// universal gives way to private, and private to context.
void tst_MainAreaDialog::radioButtonsExcludeEachOther()
{
    QWidget top;
    Ui::MainAreaDialog ui;
    ui.setupUi(&top);

    ui.radUniversal->setChecked(true);
    ui.radPrivate->setChecked(true);
    QVERIFY(!ui.radUniversal->isChecked());
    QVERIFY(ui.radPrivate->isChecked());
    ui.radContext->setChecked(true);
    QVERIFY(!ui.radPrivate->isChecked());
    QVERIFY(ui.radContext->isChecked());
}

void tst_MainAreaDialog::resizeKeepsSpacerAndStretch()
{
    QWidget top;
    Ui::MainAreaDialog ui;
    ui.setupUi(&top);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));

    // The form's own size and a wider one, so that a split that holds at only one width is
    // noticed.
    for (const QSize size : { QSize(802, 568), QSize(1200, 700) }) {
        top.resize(size);
        // A resize may leave the layout work to a later event; activate() does it now, so the
        // geometry read below is current.
        ui.gridLayout->activate();
        QCOMPARE(ui.horizontalSpacer->geometry().width(), 10);
        QCOMPARE(ui.horizontalSpacer->geometry().left(), 0);
        QVERIFY(ui.treeMain->x() > 10);
        // The tree and the detail panel share the width 2 : 1.
        const int tree = ui.treeMain->width();
        const int detail = ui.groupBox_3->width();
        // Widths are whole pixels, so an exact 2 : 1 is not always possible. For 781 pixels a
        // split of 521 and 260 gives a difference of 1, which the tolerance of 2 accepts.
        QVERIFY2(qAbs(tree - 2 * detail) <= 2,
                 qPrintable(QStringLiteral("%1 vs %2").arg(tree).arg(detail)));
    }
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_MainAreaDialog)
#include "tst_mainareadialog.moc"
