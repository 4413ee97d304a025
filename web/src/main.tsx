import { createRoot } from "react-dom/client";
import { AppRoot } from "./AppRoot";
import "./styles/base.css";
import "./screens/lock/lock.css";
import "./screens/toast/toast.css";
import "./screens/settings/settings.css";

createRoot(document.getElementById("root")!).render(<AppRoot />);
