/* Fontvane skin: a calm, flat look over the button-face background. */
QWidget#Form1 {
    background-color: #eef2ef;
}
QGroupBox {
    border: 1px solid #b9c9bf;
    border-radius: 6px;
    margin-top: 10px;
    background-color: #f6f8f6;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 10px;
    padding: 0 4px;
    color: #2f6b4f;
}
QLabel, QRadioButton {
    background-color: transparent;
    color: #1e2b24;
}
QRadioButton::indicator {
    width: 10px;
    height: 10px;
    border: 1px solid #2f6b4f;
    border-radius: 6px;
    background-color: #ffffff;
}
QRadioButton::indicator:checked {
    background-color: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5,
                                      stop: 0 #2f6b4f, stop: 0.55 #2f6b4f, stop: 0.65 #ffffff);
}
QRadioButton::indicator:hover {
    border-color: #d9822b;
}
QPushButton {
    color: #ffffff;
    background-color: #2f6b4f;
    border: 1px solid #24553e;
    border-radius: 5px;
}
QPushButton:hover {
    background-color: #3a805f;
}
QPushButton:pressed {
    background-color: #24553e;
}
QPushButton:focus {
    border: 2px solid #d9822b;
}
QTreeWidget {
    background-color: #ffffff;
    border: 1px solid #b9c9bf;
    border-radius: 4px;
}
QHeaderView::section {
    background-color: #dfe8e2;
    color: #1e2b24;
    border: none;
    border-right: 1px solid #b9c9bf;
    padding: 3px 6px;
}
QComboBox {
    background-color: #ffffff;
    border: 1px solid #b9c9bf;
    border-radius: 4px;
    padding: 1px 6px;
}
