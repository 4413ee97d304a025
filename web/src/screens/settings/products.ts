// The maker's other products, shown as tiles on the settings screen. Every address lives on
// the maker's host, the same build setting that the update endpoint uses.
import type { ComponentType, SVGProps } from "react";
import { CartIcon, ChartIcon, MapIcon } from "../../ui/icons";

declare const __TARVELIN_UPDATE_HOST__: string;

export const makerName = "Ostrel Software LTD";

const makerHost = __TARVELIN_UPDATE_HOST__;

export const makerPageUrl = `https://${makerHost}/`;

export interface PromoItem {
  name: string;
  line: string;
  url: string;
  Icon: ComponentType<SVGProps<SVGSVGElement>>;
}

export const promoItems: readonly PromoItem[] = [
  {
    name: "Ostrel Ledger",
    line: "দোকান ও ছোট ব্যবসার আয়-ব্যয়ের হিসাব, মাসের চার্টে এক নজরে",
    url: `https://${makerHost}/ledger/`,
    Icon: ChartIcon,
  },
  {
    name: "Ostrel Route",
    line: "ডেলিভারি ও যাতায়াতের পথ মানচিত্রে সাজিয়ে নিন",
    url: `https://${makerHost}/route/`,
    Icon: MapIcon,
  },
  {
    name: "Ostrel Cart",
    line: "অনলাইন দোকানের অর্ডার, মজুত আর বিক্রি এক জায়গায়",
    url: `https://${makerHost}/cart/`,
    Icon: CartIcon,
  },
];
