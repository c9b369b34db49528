/* Fontvane skin: a calm, flat look over the button-face background.
   Text stays at 4.5:1 or more against what lies under it in every state: dark
   ink on the light surfaces, white on the greens. Focus shows as an amber ring
   on light surfaces and a white one inside the green buttons. */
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
    /* The title straddles the frame's border: its upper half would lie over
       the window, whose colour is the desktop's. */
    background-color: #f6f8f6;
}
QLabel, QRadioButton {
    background-color: transparent;
    color: #1e2b24;
}
QLabel:disabled, QRadioButton:disabled {
    color: #55625a;
}
QRadioButton:focus {
    outline: 1px solid #a65410;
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
QRadioButton::indicator:disabled {
    border-color: #8a968f;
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
    border: 2px solid #a65410;
    outline: 1px solid #ffffff;
}
QPushButton:disabled {
    color: #3f4b44;
    background-color: #d3ddd7;
    border-color: #b9c9bf;
}
QTreeWidget {
    color: #1e2b24;
    background-color: #ffffff;
    border: 1px solid #b9c9bf;
    border-radius: 4px;
    padding: 1px;
}
QTreeWidget:focus {
    border: 2px solid #a65410;
    padding: 0px;
}
QTreeWidget:disabled {
    color: #55625a;
    background-color: #f6f8f6;
}
QTreeWidget::item:hover {
    color: #1e2b24;
    background-color: #e3ede7;
}
QTreeWidget::item:selected {
    color: #ffffff;
    background-color: #2f6b4f;
}
QHeaderView {
    background-color: #dfe8e2;
}
QHeaderView::section {
    background-color: #dfe8e2;
    color: #1e2b24;
    border: none;
    border-right: 1px solid #b9c9bf;
    padding: 3px 6px;
}
QComboBox {
    color: #1e2b24;
    background-color: #ffffff;
    border: 1px solid #b9c9bf;
    border-radius: 4px;
    padding: 1px 6px;
    selection-color: #ffffff;
    selection-background-color: #2f6b4f;
    combobox-popup: 0;
}
QComboBox:focus {
    border: 2px solid #a65410;
    padding: 0px 5px;
}
QComboBox:disabled {
    color: #55625a;
    background-color: #eef2ef;
}
QComboBox QAbstractItemView {
    color: #1e2b24;
    background-color: #ffffff;
    selection-color: #ffffff;
    selection-background-color: #2f6b4f;
    border: 1px solid #8a968f;
    outline: 0;
}
QToolTip {
    color: #1e2b24;
    background-color: #fff8e1;
    border: 1px solid #b9c9bf;
}
