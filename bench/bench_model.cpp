// SPDX-License-Identifier: MIT
//
// How Asn1BerModel holds up under a QTreeView (offscreen) over wide trees: expanding an
// element with many children, showing a file of many top-level elements, and scrolling to the
// last row compared with the first. Beside each figure the same run measures PlainModel, a
// copy of the model's item scheme answered by plain walks of the sibling chains (index() linear
// in the row, parent() in the parent's position, rowCount() in the number of children), which
// is what Asn1BerModel would cost without the positions it remembers. The plain walks are
// quadratic under a view, so they run on smaller sizes, given on the command line.
//
// Usage: bench_model [children [plain-children...]]
//   children        size for Asn1BerModel alone (default 1000000)
//   plain-children  sizes measured with both models (default 10000 20000 40000)
// Run a release build; every figure is the median of three runs.

#include "Asn1BerModel.h"
#include "Asn1BerNode.h"
#include "Asn1BerParser.h"
#include "Chains.h"
#include "Inputs.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

const int Runs = 3;

// The item scheme of Asn1BerModel with nothing remembered between calls.
class PlainModel : public QAbstractItemModel
{
public:
    explicit PlainModel(Asn1BerNode *root)
        : m_root(root)
    {
    }

    QModelIndex index(int row, int column, const QModelIndex &parent) const override
    {
        if ((parent.isValid() && parent.column() != 0) || column != 0 || row < 0)
            return QModelIndex();
        Asn1BerNode *element = parent.isValid() ? elementOf(parent)->firstChild() : m_root;
        for (int i = 0; i < row && element; ++i)
            element = element->next();
        return element ? createIndex(row, 0, element) : QModelIndex();
    }

    QModelIndex parent(const QModelIndex &index) const override
    {
        if (!index.isValid())
            return QModelIndex();
        Asn1BerNode *parentElement = elementOf(index)->parent();
        if (!parentElement)
            return QModelIndex();
        int row = 0;
        for (const Asn1BerNode *e = parentElement->prev(); e; e = e->prev())
            ++row;
        return createIndex(row, 0, parentElement);
    }

    int rowCount(const QModelIndex &parent) const override
    {
        if (!parent.isValid() && parent != QModelIndex())
            return 0;
        const Asn1BerNode *element = parent.isValid() ? elementOf(parent) : nullptr;
        if (element && element->isCodingPrimitive())
            return 0;
        int count = 0;
        for (const Asn1BerNode *e = element ? element->firstChild() : m_root; e; e = e->next())
            ++count;
        return count;
    }

    int columnCount(const QModelIndex &) const override { return 1; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || role != Qt::DisplayRole)
            return QVariant();
        // The class label does not matter for the cost; the inputs below are universal.
        return QStringLiteral("UNIVERSAL [") + QString::number(elementOf(index)->tag())
            + QLatin1Char(']');
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

private:
    static Asn1BerNode *elementOf(const QModelIndex &index)
    {
        return static_cast<Asn1BerNode *>(index.internalPointer());
    }

    Asn1BerNode *m_root;
};

// count INTEGER elements 02 01 nn, inside one SEQUENCE or as top-level elements.
Asn1BerNode *decode(int count, bool wrapped)
{
    const QByteArray octets = TestInputs::integers(count, wrapped);
    Asn1BerParser parser(octets);
    return parser.parse(nullptr);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double timeMs(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

void paint(QTreeView &view)
{
    view.viewport()->repaint();
    QCoreApplication::processEvents();
}

struct Figures
{
    double showMs = 0; // setModel() to the first painted viewport
    double expandMs = 0; // expand() and resizeColumnToContents() to the painted viewport
    double lastMs = 0; // scrollToBottom() and paint
    double firstMs = 0; // scrollToTop() and paint
};

using ModelMaker = std::function<QAbstractItemModel *(Asn1BerNode *)>;

// Shows a file of count top-level elements, then expands a SEQUENCE of count children and
// scrolls between its first and its last child.
Figures measure(int count, const ModelMaker &makeModel)
{
    std::vector<double> show, expand, last, first;
    for (int run = 0; run < Runs; ++run) {
        {
            Asn1BerNode *flat = decode(count, false);
            std::unique_ptr<QAbstractItemModel> model(makeModel(flat));
            QTreeView view;
            view.resize(800, 600);
            view.show();
            paint(view);
            show.push_back(timeMs([&] {
                view.setModel(model.get());
                paint(view);
            }));
            view.setModel(nullptr);
            model.reset();
            deleteChain(flat);
        }
        Asn1BerNode *wide = decode(count, true);
        std::unique_ptr<QAbstractItemModel> model(makeModel(wide));
        QTreeView view;
        view.resize(800, 600);
        view.setModel(model.get());
        view.show();
        paint(view);
        const QModelIndex item = model->index(0, 0, QModelIndex());
        expand.push_back(timeMs([&] {
            view.expand(item);
            view.resizeColumnToContents(0); // what the editor does on expanded()
            paint(view);
        }));
        for (int i = 0; i < 3; ++i) {
            last.push_back(timeMs([&] {
                view.scrollToBottom();
                paint(view);
            }));
            first.push_back(timeMs([&] {
                view.scrollToTop();
                paint(view);
            }));
        }
        if (view.verticalScrollBar()->maximum() < count / 2)
            std::fprintf(stderr, "warning: the view does not show %d rows\n", count);
        view.setModel(nullptr);
        model.reset();
        deleteChain(wide);
    }
    return { median(show), median(expand), median(last), median(first) };
}

double rowsPerSecond(int rows, double ms)
{
    return ms > 0 ? rows / (ms / 1000.0) : 0;
}

void printFigures(const char *name, int count, const Figures &f)
{
    std::printf("%-12s %9d %10.2f %12.0f %10.2f %12.0f %9.2f %9.2f %9.2f\n", name, count,
                f.showMs, rowsPerSecond(count, f.showMs), f.expandMs,
                rowsPerSecond(count, f.expandMs), f.firstMs, f.lastMs,
                f.firstMs > 0 ? f.lastMs / f.firstMs : 0);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    int children = 1000000;
    std::vector<int> plainSizes = { 10000, 20000, 40000 };
    if (argc > 1)
        children = std::atoi(argv[1]);
    if (argc > 2) {
        plainSizes.clear();
        for (int i = 2; i < argc; ++i)
            plainSizes.push_back(std::atoi(argv[i]));
    }

    const ModelMaker model = [](Asn1BerNode *root) { return new Asn1BerModel(root, nullptr); };
    const ModelMaker plain = [](Asn1BerNode *root) { return new PlainModel(root); };

    std::printf("QTreeView, offscreen, Qt %s; median of %d runs; times in ms\n", qVersion(), Runs);
    std::printf("show: a file of N top-level elements; expand: an element of N children;\n"
                "first/last: scroll to its first/last child and paint\n\n");
    std::printf("%-12s %9s %10s %12s %10s %12s %9s %9s %9s\n", "model", "N", "show", "rows/s",
                "expand", "rows/s", "first", "last", "last/1st");
    for (int size : plainSizes) {
        const Figures p = measure(size, plain);
        const Figures m = measure(size, model);
        printFigures("plain walk", size, p);
        printFigures("Asn1BerModel", size, m);
        std::printf("%-12s %9s %10.1f %12s %10.1f %12s %9.1f %9.1f\n", "  plain/model", "",
                    p.showMs / m.showMs, "", p.expandMs / m.expandMs, "", p.firstMs / m.firstMs,
                    p.lastMs / m.lastMs);
    }
    printFigures("Asn1BerModel", children, measure(children, model));
    return 0;
}
