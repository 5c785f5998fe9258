/*
 * Lets the user pick another target for an element, with one tab per controller. The choosers all
 * edit one shared copy, so the latest choice in any tab counts, and the caller's element changes
 * only when OK is clicked.
 */
#include "pixelmap/pixelmappingelementform.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "pixelmap/pixeldevicecontroller.h"
#include "params/widgets/buttonwidget.h"

// The element is kept by reference and must outlive the dialog.
PixelMappingElementForm::PixelMappingElementForm(QWidget *parent, PixelMappingElement &element,
                                                 const QList<PixelDeviceController *> &controllers)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_controllers(controllers), m_element(element), m_copy(element)
{
    setPalette(QApplication::palette());
    resize(500, 600);
    setBackgroundRole(QPalette::Window);
    setWindowTitle(QStringLiteral("Change a device of destination"));
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    m_tabs = new QTabWidget(this);
    m_tabs->setContentsMargins(0, 0, 0, 0);
    m_tabs->setStyleSheet(QStringLiteral("QTabWidget::pane { border: 0; }"));
    m_tabs->tabBar()->setExpanding(false);
    m_tabs->setBackgroundRole(QPalette::Window);
    layout->addWidget(m_tabs);
    int current = 0;
    for (int i = 0; i < controllers.size(); ++i) {
        PixelDeviceController *c = controllers[i];
        QWidget *chooser = c->elementsWidget(m_tabs, m_copy);
        // A controller without a chooser still gets an empty page, which keeps tab numbers equal
        // to list positions; the index of the tab to open relies on that.
        m_tabs->addTab(chooser ? chooser : new QWidget(m_tabs), c->name());
        if (c == element.controller)
            current = i;
    }
    if (m_tabs->count() > 0)
        m_tabs->setCurrentIndex(current);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_ok = new ButtonWidget(QStringLiteral("OK"), this);
    m_ok->setFixedHeight(46);
    m_cancel = new ButtonWidget(QStringLiteral("Cancel"), this);
    m_cancel->setFixedHeight(46);
    row->addWidget(m_ok);
    row->addWidget(m_cancel);
    layout->addLayout(row);
    // Written back before accept, so the caller finds the result when exec returns. Cancelling or
    // closing leaves the element as it was.
    connect(m_ok, &ButtonWidget::clicked, this, [this] {
        m_element = m_copy;
        accept();
    });
    connect(m_cancel, &ButtonWidget::clicked, this, &QDialog::reject);
}
