#pragma once

namespace tolvar {

class CardListView;

// How screen readers see a card list: the list, one list item per card (named by the row's
// accessible text), and under each item one button per action the card shows, named for what
// it does ("Edit", "Delete", "Print") and pressed like a click. Items are made only for the
// rows a reader asks about, so a list of 50,000 cards costs nothing until it is read.
namespace CardListAccessible {

// Registers the interfaces with Qt's accessibility (once; CardListView calls it).
void install();

// Tells the reader that the keyboard is on this card (`action` -1) or on one of its actions.
void announceFocus(CardListView *view, int row, int action);

} // namespace CardListAccessible

} // namespace tolvar
