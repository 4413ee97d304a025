// Slot for the software-update card; it renders nothing until the card is built.
export interface UpdateCardProps {
  /** True while no lock is engaged, so an automatic find may bring the window forward. */
  canPrompt: () => boolean;
}

export function UpdateCard(_props: UpdateCardProps) {
  return null;
}
