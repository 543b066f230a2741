#include <QApplication>
#include <QMainWindow>

#include "view/main_view.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    auto* window = new QMainWindow;
    window->setCentralWidget(new kestrovane::view::MainView);
    window->show();
    const int result = QApplication::exec();
    delete window;
    return result;
}
