/* Tessaline skin: a Qt style sheet. Removing this file leaves the window in its
   designed white look. */
QWidget#Form1 {
    background-color: palette(button);
}
QPushButton {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #fdfdfd, stop: 1 #e4e7ec);
    border: 1px solid #8a93a3;
    border-radius: 3px;
    color: #1c2430;
    padding: 2px 8px;
}
QPushButton:hover {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #ffffff, stop: 1 #d6e4f5);
    border-color: #3d6fb5;
}
QPushButton:pressed {
    background-color: #c5d7ef;
}
QPushButton:disabled {
    color: #8a8f98;
    border-color: #b8bdc6;
}
QGroupBox {
    border: 1px solid #a7adb8;
    border-radius: 4px;
    margin-top: 8px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 8px;
    padding: 0 3px;
}
QProgressBar {
    border: 1px solid #8a93a3;
    border-radius: 3px;
    background-color: #ffffff;
    text-align: center;
    color: #1c2430;
}
QProgressBar::chunk {
    background-color: #7fb2e5;
}
QTreeWidget {
    border: 1px solid #8a93a3;
    background-color: #ffffff;
}
